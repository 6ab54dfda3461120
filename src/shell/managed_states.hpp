#pragma once
// The application's registry of managed states: one instance per type, registered during
// start-up and alive until the process ends. Registration happens on the main thread before
// any handler runs; lookups are then safe from any thread.

#include <cstdlib>
#include <memory>
#include <typeindex>
#include <utility>
#include <vector>

namespace quelt::shell {

class ManagedStates {
 public:
  // Registers `state`. A second state of the same type is a programming error.
  template <class T>
  T& manage(std::shared_ptr<T> state) {
    if (find(typeid(T)) != nullptr) {
      std::abort();
    }
    T& ref = *state;
    entries_.emplace_back(std::type_index(typeid(T)), std::move(state));
    return ref;
  }

  // The state of type T, or nullptr when none was registered.
  template <class T>
  T* get() const {
    return static_cast<T*>(find(typeid(T)));
  }

  // Registration order, for checks.
  std::vector<std::type_index> order() const {
    std::vector<std::type_index> types;
    for (const auto& [type, state] : entries_) {
      types.push_back(type);
    }
    return types;
  }

 private:
  void* find(const std::type_info& type) const {
    for (const auto& [entry_type, state] : entries_) {
      if (entry_type == std::type_index(type)) {
        return state.get();
      }
    }
    return nullptr;
  }

  std::vector<std::pair<std::type_index, std::shared_ptr<void>>> entries_;
};

}  // namespace quelt::shell
