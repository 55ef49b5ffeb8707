// The C++ layer included alone, compiled by the tests under C++14, where it
// must stop at once with an error that names C++17.
#include <qarmsg61c.hpp>
