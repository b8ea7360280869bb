#pragma once

// Freeing a large working container before a stage's next step: clear() and assigning {} keep
// the capacity in the standard library, so the memory would stay taken until the container dies.

namespace quobrel {

template <class Container>
void release_storage(Container& container) {
  Container().swap(container);
}

}  // namespace quobrel
