// The lean runtime under Wine: the standard library's errors, thrown through
// our throw helpers, arrive as std::exception with the library's own message
// (its numbers filled in) or as the small exception types themselves.
// Prints "ok <case>" or "FAIL <case>: <why>" and a summary; exit code 0 when
// every case passed.

#include <cstdint>
#include <cstdio>
#include <memory>
#include <new>
#include <string>
#include <typeinfo>
#include <vector>

namespace {

struct Case {
    const char* name;
    void (*body)();
    const char* what;                  // the message expected, or nullptr:
    bool (*isExpected)(const std::exception&);  // else the type expected
};

template <class T>
bool Is(const std::exception& error)
{
    return dynamic_cast<const T*>(&error) != nullptr;
}

const char* volatile noText = nullptr;

const Case Cases[] = {
    {"vector::at past the end", [] { (void)std::vector<int>(2).at(5); },
     "vector::_M_range_check: __n (which is 5) >= this->size() (which is 2)", nullptr},
    {"string::substr past the end", [] { (void)std::string("abc").substr(7); },
     "basic_string::substr: __pos (which is 7) > this->size() (which is 3)", nullptr},
    {"string::at past the end", [] { (void)std::string("abc").at(3); },
     "basic_string::at: __n (which is 3) >= this->size() (which is 3)", nullptr},
    {"vector::reserve beyond max_size", [] { std::vector<int>().reserve(SIZE_MAX / 2); },
     "vector::reserve", nullptr},
    {"string from a null pointer", [] { (void)std::string(noText); },
     "basic_string: construction from null is not valid", nullptr},
    {"allocator beyond max_size: bad_alloc", [] { (void)std::allocator<int>().allocate(SIZE_MAX / 6); },
     nullptr, Is<std::bad_alloc>},
    {"allocator beyond the address space: bad_array_new_length",
     [] { (void)std::allocator<int>().allocate(SIZE_MAX / 2); }, nullptr,
     Is<std::bad_array_new_length>},
};

} // namespace

int main()
{
    int passed = 0, failed = 0;
    for (const Case& test : Cases) {
        std::string why = "nothing thrown";
        try {
            test.body();
        } catch (const std::exception& error) {
            if (test.what)
                why = error.what() == std::string(test.what)
                          ? ""
                          : std::string("what() is \"") + error.what() + "\", expected \"" + test.what + "\"";
            else
                why = test.isExpected(error) ? "" : std::string("unexpected type, what() \"") + error.what() + "\"";
        } catch (...) {
            why = "not a std::exception";
        }
        if (why.empty()) {
            std::printf("ok   %s\n", test.name);
            ++passed;
        } else {
            std::printf("FAIL %s: %s\n", test.name, why.c_str());
            ++failed;
        }
    }
    std::printf("runtime: %d passed, %d failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}
