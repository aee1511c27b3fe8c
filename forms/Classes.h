#pragma once
// The small object model shared by the application and its forms: a base for
// event senders, components with an owner, and the event handler type.

#include <functional>

class TObject {
public:
    virtual ~TObject() = default;
};

class TComponent : public TObject {
public:
    explicit TComponent(TComponent* owner) : owner_(owner) {}
    TComponent(const TComponent&) = delete;
    TComponent& operator=(const TComponent&) = delete;
    TComponent* Owner() const { return owner_; }

private:
    TComponent* owner_;
};

// An OnClick or OnDestroy handler; Sender is the component the event is about.
using TNotifyEvent = std::function<void(TObject* Sender)>;
