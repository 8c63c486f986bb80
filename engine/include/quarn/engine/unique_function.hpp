#pragma once
// A callable holder that accepts move-only callables (std::function needs copies),
// for queued commands and pool jobs. Small callables (most commands: an entity
// and a component or two) live inside the holder, without a heap allocation.

#include <cstddef>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

namespace quarn::engine {

template <typename Signature>
class UniqueFunction;

template <typename R, typename... A>
class UniqueFunction<R(A...)> {
  static constexpr std::size_t kInline = 48;
  static constexpr std::size_t kInlineAlign = alignof(std::max_align_t);

 public:
  UniqueFunction() = default;
  template <typename F>
    requires(!std::is_same_v<std::decay_t<F>, UniqueFunction>)
  UniqueFunction(F&& f) {  // NOLINT(implicit)
    using D = std::decay_t<F>;
    if constexpr (fits_inline<D>()) {
      // What is placed is the callable behind its dispatch header, not the callable alone.
      static_assert(sizeof(Inline<D>) <= sizeof(buffer_) && alignof(Inline<D>) <= kInlineAlign);
      impl_ = new (buffer_) Inline<D>(std::forward<F>(f));
    } else {
      impl_ = new Heap<D>(std::forward<F>(f));
    }
  }
  UniqueFunction(UniqueFunction&& o) noexcept { take(std::move(o)); }
  UniqueFunction& operator=(UniqueFunction&& o) noexcept {
    if (this != &o) {
      reset();
      take(std::move(o));
    }
    return *this;
  }
  ~UniqueFunction() { reset(); }

  explicit operator bool() const { return impl_ != nullptr; }
  R operator()(A... args) { return impl_->call(std::forward<A>(args)...); }

 private:
  struct Base {
    virtual ~Base() = default;
    virtual R call(A... args) = 0;
    // Moves itself into `buffer` (inline kinds) or hands over its pointer (heap kind).
    virtual Base* move_to(void* buffer) noexcept = 0;
    virtual void destroy() noexcept = 0;
  };
  template <typename F>
  struct Inline final : Base {
    explicit Inline(F f) : fn(std::move(f)) {}
    R call(A... args) override { return fn(std::forward<A>(args)...); }
    Base* move_to(void* buffer) noexcept override {
      Base* moved = new (buffer) Inline(std::move(fn));
      this->~Inline();
      return moved;
    }
    void destroy() noexcept override { this->~Inline(); }
    F fn;
  };
  template <typename F>
  struct Heap final : Base {
    explicit Heap(F f) : fn(std::move(f)) {}
    R call(A... args) override { return fn(std::forward<A>(args)...); }
    Base* move_to(void*) noexcept override { return this; }
    void destroy() noexcept override { delete this; }
    F fn;
  };

  template <typename D>
  static constexpr bool fits_inline() {
    return sizeof(Inline<D>) <= kInline && alignof(Inline<D>) <= kInlineAlign &&
           std::is_nothrow_move_constructible_v<D>;
  }

  void take(UniqueFunction&& o) noexcept {
    if (!o.impl_) return;
    impl_ = o.impl_->move_to(buffer_);
    o.impl_ = nullptr;
  }
  void reset() noexcept {
    if (impl_) impl_->destroy();
    impl_ = nullptr;
  }

  Base* impl_ = nullptr;
  alignas(kInlineAlign) std::byte buffer_[kInline];
};

}  // namespace quarn::engine
