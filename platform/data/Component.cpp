#include "platform/data/Component.h"

#include <algorithm>
#include <atomic>

#include "platform/text/Cp932.h"
#include "platform/text/Format.h"

namespace platform {

namespace {

unsigned char AsciiUpper(unsigned char c) { return (c >= 'a' && c <= 'z') ? static_cast<unsigned char>(c - 32) : c; }

bool IsIdentStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }

bool IsIdentChar(char c) { return IsIdentStart(c) || (c >= '0' && c <= '9'); }

bool IsValidIdent(std::string_view name) {
    if (name.empty() || !IsIdentStart(name[0])) return false;
    return std::all_of(name.begin() + 1, name.end(), IsIdentChar);
}

// Entries are unique; the one taken out is most often the latest added (a
// dataset leaving its database), so the search starts from the end.
template <typename List>
void EraseOne(List& list, Component* item) {
    for (auto it = list.end(); it != list.begin();) {
        if (*--it == item) {
            list.erase(it);
            return;
        }
    }
}

int AsciiCompareNames(std::string_view a, std::string_view b) {
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        const auto ca = static_cast<unsigned char>(a[i]);
        const auto cb = static_cast<unsigned char>(b[i]);
        if (IsCp932LeadByte(ca)) {
            // The pair compares exactly, since its trail byte may look like
            // a letter; a lone lead byte at the end as well.
            if (ca != cb) return ca < cb ? -1 : 1;
            if (i + 1 < n) {
                ++i;
                const auto ta = static_cast<unsigned char>(a[i]);
                const auto tb = static_cast<unsigned char>(b[i]);
                if (ta != tb) return ta < tb ? -1 : 1;
            }
            continue;
        }
        const unsigned char ua = AsciiUpper(ca), ub = AsciiUpper(cb);
        if (ua != ub) return ua < ub ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// Set once at start-up, before any component exists; read thereafter.
std::atomic<NameCompareFunc> nameCompare{&AsciiCompareNames};

}  // namespace

void SetNameCompare(NameCompareFunc compare) { nameCompare.store(compare != nullptr ? compare : &AsciiCompareNames); }

NameCompareFunc GetNameCompare() { return nameCompare.load(); }

bool SameName(std::string_view a, std::string_view b) { return nameCompare.load()(a, b) == 0; }

Component::Component(Component* owner) {
    if (owner != nullptr) owner->InsertComponent(this);
}

Component::~Component() {
    Destroying();
    while (!freeNotifies_.empty()) {
        Component* other = freeNotifies_.back();
        freeNotifies_.pop_back();
        EraseOne(other->freeNotifies_, this);
        other->Notification(this, opRemove);
    }
    DestroyComponents();
    if (owner_ != nullptr) owner_->RemoveComponent(this);
}

void Component::SetName(const std::string& name) {
    if (name == name_) return;
    if (!name.empty() && !IsValidIdent(name))
        throw EComponentError(Format("'%s' is not a valid component name", {name}));
    if (owner_ != nullptr && !name.empty()) {
        Component* same = owner_->FindComponent(name);
        if (same != nullptr && same != this)
            throw EComponentError(Format("A component named %s already exists", {name}));
    }
    name_ = name;
}

Component* Component::Components(int index) const {
    if (index < 0 || index >= ComponentCount())
        throw EListError(Format("List index out of bounds (%d)", {index}));
    return components_[static_cast<size_t>(index)];
}

int Component::ComponentIndex() const {
    if (owner_ == nullptr) return -1;
    const auto& list = owner_->components_;
    return static_cast<int>(std::find(list.begin(), list.end(), this) - list.begin());
}

Component* Component::FindComponent(std::string_view name) const {
    if (name.empty()) return nullptr;
    for (Component* c : components_)
        if (SameName(c->name_, name)) return c;
    return nullptr;
}

void Component::FreeNotification(Component* other) {
    if (other == nullptr || other == this) return;
    // The owner already tells its components of each other's departure.
    if (owner_ != nullptr && other->owner_ == owner_) return;
    if (std::find(freeNotifies_.begin(), freeNotifies_.end(), other) != freeNotifies_.end()) return;
    freeNotifies_.push_back(other);
    other->freeNotifies_.push_back(this);
}

void Component::RemoveFreeNotification(Component* other) {
    if (other == nullptr) return;
    EraseOne(freeNotifies_, other);
    EraseOne(other->freeNotifies_, this);
}

void Component::InsertComponent(Component* component) {
    if (component == nullptr || component->owner_ == this) return;
    if (!component->name_.empty() && FindComponent(component->name_) != nullptr)
        throw EComponentError(Format("A component named %s already exists", {component->name_}));
    if (component->owner_ != nullptr) component->owner_->RemoveComponent(component);
    Insert(component);
    Notification(component, opInsert);
}

void Component::RemoveComponent(Component* component) {
    if (component == nullptr || component->owner_ != this) return;
    Notification(component, opRemove);
    Remove(component);
}

void Component::Notification(Component* component, TOperation operation) {
    if (operation == opRemove && component != nullptr) RemoveFreeNotification(component);
    // A handler may free components of this owner: walk by index from the
    // end and re-check the bound each time.
    for (size_t i = components_.size(); i-- > 0;) {
        if (i >= components_.size()) continue;
        Component* c = components_[i];
        if (c != component) c->Notification(component, operation);
    }
}

void Component::Destroying() {
    if (destroying_) return;
    destroying_ = true;
    for (Component* c : components_) c->Destroying();
}

void Component::DestroyComponents() {
    while (!components_.empty()) {
        Component* last = components_.back();
        Remove(last);
        delete last;
    }
}

void Component::Insert(Component* component) {
    components_.push_back(component);
    component->owner_ = this;
}

void Component::Remove(Component* component) {
    EraseOne(components_, component);
    component->owner_ = nullptr;
}

}  // namespace platform
