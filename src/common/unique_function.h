// A move-only callable: deferred work that owns what it captured.
#pragma once

#include <memory>
#include <type_traits>
#include <utility>

namespace Common {

// Keeps a callable of any suitable type behind a heap-allocated virtual base, so functors that can
// be moved but not copied are accepted. The constructor moves or copies the functor into a
// Callable, and each call forwards its arguments through one virtual operator. A default-built or
// moved-from object is empty and tests false.
template <typename ResultType, typename... Args> class UniqueFunction {
    class CallableBase {
      public:
        virtual ~CallableBase() = default;
        virtual ResultType operator()(Args...) = 0;
    };

    template <typename Functor> class Callable final : public CallableBase {
      public:
        explicit Callable(Functor&& functor_) : functor{std::move(functor_)} {}
        ResultType operator()(Args... args) override {
            return functor(std::forward<Args>(args)...);
        }

      private:
        Functor functor;
    };

  public:
    UniqueFunction() = default;

    // The first condition leaves moves to the move constructor instead of wrapping a
    // UniqueFunction in another.
    template <typename Functor>
    requires(!std::is_same_v<std::remove_cvref_t<Functor>, UniqueFunction> &&
             std::is_invocable_r_v<ResultType, std::remove_cvref_t<Functor>&, Args...>)
        UniqueFunction(Functor&& functor)
        : callable{std::make_unique<Callable<std::remove_cvref_t<Functor>>>(
              std::remove_cvref_t<Functor>(std::forward<Functor>(functor)))} {}

    UniqueFunction(UniqueFunction&&) noexcept = default;
    UniqueFunction& operator=(UniqueFunction&&) noexcept = default;
    UniqueFunction(const UniqueFunction&) = delete;
    UniqueFunction& operator=(const UniqueFunction&) = delete;

    // Calling an empty object dereferences null, so test it first. Const covers only the pointer:
    // the functor may still change its own state.
    ResultType operator()(Args... args) const { return (*callable)(std::forward<Args>(args)...); }

    explicit operator bool() const noexcept { return static_cast<bool>(callable); }

  private:
    std::unique_ptr<CallableBase> callable;
};

} // namespace Common
