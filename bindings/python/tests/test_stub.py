"""The type stub that the build writes, qarmsg61/__init__.pyi, against the
built package: every class, field and function of one is in the other,
with the same parameters."""

import ast
import inspect
from pathlib import Path

import qarmsg61 as q

STUB = ast.parse(Path(q.__file__).with_name("__init__.pyi").read_text())
CLASSES = {n.name: n for n in STUB.body if isinstance(n, ast.ClassDef)}
FUNCTIONS = {n.name: n for n in STUB.body if isinstance(n, ast.FunctionDef)}

KINDS = {
    inspect.Parameter.POSITIONAL_ONLY: "posonlyargs",
    inspect.Parameter.POSITIONAL_OR_KEYWORD: "args",
    inspect.Parameter.KEYWORD_ONLY: "kwonlyargs",
}


def stub_parameters(node):
    """(name, kind) of a stub function's parameters, self and cls left out."""
    args = node.args
    out = [(a.arg, kind) for kind in KINDS.values() for a in getattr(args, kind)]
    if args.kwarg is not None:
        out.append((args.kwarg.arg, "kwarg"))
    return [p for p in out if p[0] not in ("self", "cls")]


def parameters(obj):
    return [(p.name, "kwarg" if p.kind == p.VAR_KEYWORD else KINDS[p.kind])
            for p in inspect.signature(obj).parameters.values()]


def members(node):
    """The names a stub class defines, and its literal values."""
    names, values = set(), {}
    for item in node.body:
        if isinstance(item, ast.FunctionDef):
            names.add(item.name)
        elif isinstance(item, (ast.AnnAssign, ast.Assign)):
            target = item.target if isinstance(item, ast.AnnAssign) else item.targets[0]
            names.add(target.id)
            if item.value is not None:
                values[target.id] = ast.literal_eval(item.value)
    return names, values


def test_the_stub_names_what_the_package_exports():
    public = {name for name in [*CLASSES, *FUNCTIONS] if not name.startswith("_")}
    assert public | {"__version__"} == set(q.__all__)


def test_every_function_has_its_parameters_in_the_stub():
    for name, node in FUNCTIONS.items():
        assert stub_parameters(node) == parameters(getattr(q, name)), name


def test_every_record_class_is_in_the_stub_with_its_fields():
    records = {name for name, node in CLASSES.items()
               if [b.id for b in node.bases if isinstance(b, ast.Name)] == ["Record"]}
    assert records == {cls.__name__ for cls in q.kinds()}
    for cls in q.kinds():
        node = CLASSES[cls.__name__]
        names, values = members(node)
        methods = {n.name: n for n in node.body if isinstance(n, ast.FunctionDef)}
        fields = [n for n, f in methods.items() if any(getattr(d, "id", "") == "property" for d in f.decorator_list)]
        assert fields == list(cls._fields) and names >= {"__new__", "_replace", "_asdict"}
        assert values == {"code": cls.code, "kind": cls.kind, "_fields": cls._fields,
                          "__match_args__": cls.__match_args__}
        assert stub_parameters(methods["__new__"]) == parameters(cls)
        assert [n for n, _ in stub_parameters(methods["_replace"])] == list(cls._fields)


def test_the_other_classes_have_their_members_in_the_stub():
    names, _ = members(CLASSES["Record"])
    assert all(hasattr(q.Attach, n) for n in names) and "_replace" in names
    names, _ = members(CLASSES["Refused"])
    refused = q.Refused("words", "trace")
    assert all(hasattr(refused, n) for n in names - {"__init__"})
    assert stub_parameters(CLASSES["Refused"].body[-1]) == parameters(q.Refused)
    names, _ = members(CLASSES["Decoder"])
    assert names == {n for n in vars(q.Decoder) if not n.startswith("_")} | {"__init__"}
    for item in CLASSES["Decoder"].body:
        assert stub_parameters(item) == parameters(getattr(q.Decoder(), item.name)), item.name
