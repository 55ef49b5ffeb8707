import sys

# match statements are Python 3.10's
collect_ignore = ["test_match.py"] if sys.version_info < (3, 10) else []
