// Lazily created process-wide services. Instance takes no lock: the first
// call for a type must come before any other thread uses that type.
#pragma once

#include <memory>

namespace Common {

template <typename T> class Singleton {
  public:
    static T* Instance() {
        if (!m_instance) m_instance = std::make_unique<T>();
        return m_instance.get();
    }

  private:
    static inline std::unique_ptr<T> m_instance;
};

} // namespace Common
