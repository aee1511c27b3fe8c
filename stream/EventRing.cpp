#include "stream/EventRing.h"

#include <bit>

namespace {

size_t PowerOfTwoAtLeast(size_t wanted)
{
    size_t size = 2;
    while (size < wanted)
        size *= 2;
    return size;
}

}  // namespace

EventRing::EventRing(size_t capacity)
{
    const size_t size = PowerOfTwoAtLeast(capacity);
    slots_ = std::make_unique<Slot[]>(size);
    mask_ = size - 1;
    for (size_t i = 0; i < size; ++i)
        slots_[i].sequence.store(i, std::memory_order_relaxed);
}

// A slot whose sequence equals the ticket is free for that ticket; one equal
// to ticket + 1 holds its event. Tickets wrap with size_t; the differences
// are taken as signed, so wrapping is harmless.
bool EventRing::push(const StreamEvent& event)
{
    size_t ticket = tail_.load(std::memory_order_relaxed);
    Slot* slot = nullptr;
    for (;;) {
        slot = &slots_[ticket & mask_];
        const size_t sequence = slot->sequence.load(std::memory_order_acquire);
        const auto difference = static_cast<std::ptrdiff_t>(sequence - ticket);
        if (difference == 0) {
            if (tail_.compare_exchange_weak(ticket, ticket + 1, std::memory_order_relaxed))
                break;
        } else if (difference < 0) {
            // The slot still holds an event from one lap ago: full.
            dropped_.fetch_add(1, std::memory_order_relaxed);
            keepApart(event);
            return false;
        } else {
            ticket = tail_.load(std::memory_order_relaxed);
        }
    }
    slot->event = event;
    slot->event.droppedBefore = dropped_.load(std::memory_order_relaxed);
    slot->sequence.store(ticket + 1, std::memory_order_release);
    return true;
}

bool EventRing::pop(StreamEvent& event)
{
    Slot& slot = slots_[head_ & mask_];
    const size_t sequence = slot.sequence.load(std::memory_order_acquire);
    if (static_cast<std::ptrdiff_t>(sequence - (head_ + 1)) < 0)
        return false;  // empty, or the producer holding this ticket has not finished writing
    event = slot.event;
    slot.sequence.store(head_ + mask_ + 1, std::memory_order_release);
    ++head_;
    return true;
}

// Real-time safe: a few atomics, no lock. Two drivers' threads racing here
// may pair one's rate with the other's time, which only names the wrong
// one of two rates as the last.
void EventRing::keepApart(const StreamEvent& event)
{
    if (event.kind == CallbackKind::AsioMessage && event.selector == MessageResetRequest) {
        int64_t first = 0;
        firstLostReset_.compare_exchange_strong(first, event.hostNanos, std::memory_order_relaxed);
        lostResets_.fetch_add(1, std::memory_order_relaxed);
    } else if (event.kind == CallbackKind::SampleRateDidChange && event.phase == HostPhase::Running) {
        int64_t last = lastLostRateNanos_.load(std::memory_order_relaxed);
        while (last <= event.hostNanos &&
               !lastLostRateNanos_.compare_exchange_weak(last, event.hostNanos, std::memory_order_relaxed)) {
        }
        if (last <= event.hostNanos)
            lastLostRate_.store(std::bit_cast<uint64_t>(event.rate), std::memory_order_relaxed);
        lostRateChanges_.fetch_add(1, std::memory_order_relaxed);
    }
}

LostEvents EventRing::lost() const
{
    LostEvents lost;
    lost.resets = lostResets_.load(std::memory_order_relaxed);
    lost.firstResetNanos = firstLostReset_.load(std::memory_order_relaxed);
    lost.rateChanges = lostRateChanges_.load(std::memory_order_relaxed);
    lost.lastRateNanos = lastLostRateNanos_.load(std::memory_order_relaxed);
    lost.lastRate = std::bit_cast<double>(lastLostRate_.load(std::memory_order_relaxed));
    return lost;
}
