#pragma once
// The component model the dataset framework and the engine's components
// stand on: an owner frees what it owns, names are unique within an owner,
// and components hear of each other's arrival and departure.
#include <string>
#include <string_view>
#include <vector>

#include "platform/data/InlineList.h"
#include "platform/os/Exception.h"

namespace platform {

enum TOperation { opInsert, opRemove };

// Misuse of the component model (a duplicate or invalid name).
class EComponentError : public Exception {
public:
    using Exception::Exception;
};

// Names of components, fields and definitions compare ignoring the case of
// ASCII letters; a CP932 double-byte character compares byte for byte, since
// its trail byte may look like a letter.
bool SameName(std::string_view a, std::string_view b);

// The comparison SameName uses: negative, zero or positive, ignoring case.
// The engine installs its collation at start-up; nil restores the built-in
// ASCII one above.
using NameCompareFunc = int (*)(std::string_view a, std::string_view b);
void SetNameCompare(NameCompareFunc compare);
NameCompareFunc GetNameCompare();

class Component {
public:
    // A component with an owner is freed by that owner (last created first)
    // unless it is deleted earlier, which takes it out of the owner's list.
    explicit Component(Component* owner);
    virtual ~Component();

    Component(const Component&) = delete;
    Component& operator=(const Component&) = delete;

    Component* Owner() const { return owner_; }
    const std::string& Name() const { return name_; }
    // An identifier (ASCII letter or '_', then letters, digits, '_'), or
    // empty; unique among the owner's components ignoring case.
    virtual void SetName(const std::string& name);

    int ComponentCount() const { return static_cast<int>(components_.size()); }
    // Throws EListError outside 0 .. ComponentCount() - 1.
    Component* Components(int index) const;
    int ComponentIndex() const;
    Component* FindComponent(std::string_view name) const;

    bool IsDestroying() const { return destroying_; }

    // Asks to be told (Notification with opRemove) when `other` is freed,
    // even when neither owns the other. Asking twice keeps one entry.
    void FreeNotification(Component* other);
    void RemoveFreeNotification(Component* other);

    void InsertComponent(Component* component);
    void RemoveComponent(Component* component);

protected:
    // Sent to the owner and, through the base, to every component it owns
    // when a component joins or leaves that owner, and to the components
    // that asked for a free notification. Overrides call the base.
    virtual void Notification(Component* component, TOperation operation);
    // Marks this component and everything it owns as being destroyed; a
    // destructor that wants the mark seen by its own clean-up calls it first.
    void Destroying();
    // Frees the owned components, the last one first.
    void DestroyComponents();

private:
    void Insert(Component* component);
    void Remove(Component* component);

    Component* owner_ = nullptr;
    std::string name_;
    std::vector<Component*> components_;
    // Most components have one partner or none (a dataset and its
    // database): they are kept in place.
    InlineList<Component*, 2> freeNotifies_;
    bool destroying_ = false;
};

}  // namespace platform
