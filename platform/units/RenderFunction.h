#pragma once
// A callable for the render path: a plain function pointer and its context, called with one
// indirect call. It is made either from a function and a context the caller keeps alive (no
// allocation), or from any callable, which it then holds (shared by copies) and calls through a
// thunk that inlines it.
#include <cstddef>
#include <memory>
#include <type_traits>
#include <utility>

namespace platform {

template <typename Signature>
class AURenderFunction;

template <typename R, typename... Args>
class AURenderFunction<R(Args...)> {
public:
    using Function = R (*)(void* context, Args...) noexcept;

    AURenderFunction() noexcept = default;
    AURenderFunction(std::nullptr_t) noexcept {}
    AURenderFunction(Function function, void* context) noexcept : function_(function), context_(context) {}

    template <typename F, typename D = std::decay_t<F>>
        requires(!std::is_same_v<D, AURenderFunction> && !std::is_same_v<D, std::nullptr_t> &&
                 std::is_invocable_r_v<R, D&, Args...>)
    AURenderFunction(F&& callable) {  // NOLINT: converts like the block types it replaces
        // An empty callable (a null pointer, an empty std::function) makes an empty function.
        if constexpr (std::is_constructible_v<bool, const D&>) {
            if (!static_cast<bool>(callable)) return;
        }
        auto held = std::make_shared<D>(std::forward<F>(callable));
        context_ = held.get();
        function_ = &call<D>;
        holder_ = std::move(held);
    }

    // Render code never throws; calling an empty function is the caller's fault.
    R operator()(Args... args) const noexcept { return function_(context_, std::forward<Args>(args)...); }

    explicit operator bool() const noexcept { return function_ != nullptr; }
    friend bool operator==(const AURenderFunction& f, std::nullptr_t) noexcept { return !f; }

    Function function() const noexcept { return function_; }
    void* context() const noexcept { return context_; }

private:
    template <typename D>
    static R call(void* context, Args... args) noexcept {
        return (*static_cast<D*>(context))(std::forward<Args>(args)...);
    }

    Function function_ = nullptr;
    void* context_ = nullptr;
    std::shared_ptr<void> holder_;
};

}  // namespace platform
