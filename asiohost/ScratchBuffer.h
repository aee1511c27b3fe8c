#pragma once
// What the host hands a driver in place of one of our fields. Drivers in the
// field write past the end of name buffers, so the driver gets a zeroed area
// with room to spare that starts as a copy of the field; afterwards exactly
// the field's size is copied back. A driver that writes nothing thus leaves
// the field as it was.

#include <cstring>
#include <type_traits>

template <typename Field>
class ScratchBuffer {
    static_assert(std::is_trivially_copyable_v<Field>);

public:
    static constexpr size_t Slack = 4096;

    explicit ScratchBuffer(const Field& field) { std::memcpy(&area_.field, &field, sizeof(Field)); }
    ScratchBuffer(const ScratchBuffer&) = delete;
    ScratchBuffer& operator=(const ScratchBuffer&) = delete;

    Field& field() { return area_.field; }
    void copyTo(Field& field) const { std::memcpy(&field, &area_.field, sizeof(Field)); }

private:
    struct Area {
        Field field;
        unsigned char slack[Slack];
    } area_{};
};
