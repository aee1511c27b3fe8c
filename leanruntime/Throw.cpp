// The helpers that the standard library's inline code calls to throw. The
// library's own versions sit in one object together with std::logic_error's
// constructors, which bring the old reference-counted string and more. Ours
// throw std::bad_alloc and the other small exceptions as they are, and each
// error that carries a message as a LibraryError with the same what() text,
// which is all our code shows (nothing of ours catches std::out_of_range and
// its kin by type).

#include <cstdarg>
#include <cstddef>
#include <exception>
#include <new>
#include <typeinfo>

namespace {

class LibraryError final : public std::exception {
public:
    explicit LibraryError(const char* text) noexcept { Append(text); }
    LibraryError(const char* format, std::va_list args) noexcept;
    const char* what() const noexcept override { return text_; }

private:
    void Append(const char* text) noexcept;
    void Append(std::size_t number) noexcept;

    char text_[160] = {};
    std::size_t length_ = 0;
};

// The library's messages use %s, %zu and %% only.
LibraryError::LibraryError(const char* format, std::va_list args) noexcept
{
    for (const char* at = format; *at; ++at) {
        if (at[0] == '%' && at[1] == 's') {
            Append(va_arg(args, const char*));
            ++at;
        } else if (at[0] == '%' && at[1] == 'z' && at[2] == 'u') {
            Append(va_arg(args, std::size_t));
            at += 2;
        } else {
            if (at[0] == '%' && at[1] == '%')
                ++at;
            const char one[2] = {at[0], '\0'};
            Append(one);
        }
    }
}

void LibraryError::Append(const char* text) noexcept
{
    while (*text && length_ + 1 < sizeof text_)
        text_[length_++] = *text++;
}

void LibraryError::Append(std::size_t number) noexcept
{
    char digits[24];
    char* first = digits + sizeof digits - 1;
    *first = '\0';
    do {
        *--first = static_cast<char>('0' + number % 10);
        number /= 10;
    } while (number);
    Append(first);
}

} // namespace

namespace std {

void __throw_bad_alloc() { throw bad_alloc(); }
void __throw_bad_array_new_length() { throw bad_array_new_length(); }
void __throw_bad_cast() { throw bad_cast(); }
void __throw_bad_typeid() { throw bad_typeid(); }
void __throw_bad_exception() { throw bad_exception(); }

void __throw_logic_error(const char* what) { throw LibraryError(what); }
void __throw_domain_error(const char* what) { throw LibraryError(what); }
void __throw_invalid_argument(const char* what) { throw LibraryError(what); }
void __throw_length_error(const char* what) { throw LibraryError(what); }
void __throw_out_of_range(const char* what) { throw LibraryError(what); }
void __throw_runtime_error(const char* what) { throw LibraryError(what); }
void __throw_range_error(const char* what) { throw LibraryError(what); }
void __throw_overflow_error(const char* what) { throw LibraryError(what); }
void __throw_underflow_error(const char* what) { throw LibraryError(what); }

void __throw_out_of_range_fmt(const char* format, ...)
{
    std::va_list args;
    va_start(args, format);
    LibraryError error(format, args);
    va_end(args);
    throw error;
}

} // namespace std
