// The terminate handler. libstdc++'s default one demangles the type of the
// exception for a message on stderr, which a windowed program has not got;
// the demangler alone is some 40 KiB. What remains is what it does last.

#include <cstdlib>
#include <exception>

namespace __gnu_cxx {

void __verbose_terminate_handler()
{
    std::abort();
}

} // namespace __gnu_cxx
