// The typed way to add a command. A handler is a lambda (or function) whose first parameter is App&, optionally
// followed by AppState& (the command then needs the managed state), followed by one parameter per argument. The
// keys name the arguments in the order they are read; the first argument that cannot be read rejects the call
// before the handler runs. Argument types: std::string (text), bool, std::uint32_t (u32), std::optional<...>
// (missing or null is none), std::vector<...>, declared records and vocabularies, and the instance ids of
// instance_id.hpp (checked before the handler runs).
//
//   void register_example_commands(CommandTable& table) {
//     add_plain(table, "instance_delete", {"id"}, [](App& app, AppState& state, std::string id) -> Result<RawJson> {
//       TRY(delete_instance(state.core, id));
//       return RawJson::null();
//     });
//     add_async(table, "minecraft_versions", {"snapshots"}, [](App&, AppState& state, bool snapshots) { ... });
//   }
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>

#include "launcher/src/bridge/app.hpp"
#include "launcher/src/bridge/app_state.hpp"
#include "launcher/src/bridge/args_read.hpp"
#include "launcher/src/bridge/dispatcher.hpp"
#include "launcher/src/bridge/instance_id.hpp"
#include "launcher/src/bridge/raw_json_record.hpp"

namespace kavro {

namespace command_detail {

template <class F>
struct Signature : Signature<decltype(&std::remove_cvref_t<F>::operator())> {};
template <class C, class R, class... P>
struct Signature<R (C::*)(P...) const> {
  using Params = std::tuple<P...>;
};
template <class C, class R, class... P>
struct Signature<R (C::*)(P...)> {
  using Params = std::tuple<P...>;
};
template <class R, class... P>
struct Signature<R (*)(P...)> {
  using Params = std::tuple<P...>;
};
template <class R, class... P>
struct Signature<R(P...)> {
  using Params = std::tuple<P...>;
};

template <class Tuple>
struct Tail {
  using Type = std::tuple<>;
};
template <class First, class... Rest>
struct Tail<std::tuple<First, Rest...>> {
  using Type = std::tuple<Rest...>;
};

template <class F>
struct HandlerShape {
  using Params = typename Signature<F>::Params;
  static_assert(std::tuple_size_v<Params> >= 1 && std::is_same_v<std::tuple_element_t<0, Params>, App&>,
                "a command handler takes App& first");
  using AfterApp = typename Tail<Params>::Type;
  static constexpr bool needs_state = [] {
    if constexpr (std::tuple_size_v<AfterApp> == 0)
      return false;
    else
      return std::is_same_v<std::tuple_element_t<0, AfterApp>, AppState&>;
  }();
  using ArgParams = std::conditional_t<needs_state, typename Tail<AfterApp>::Type, AfterApp>;
  static constexpr std::size_t arity = std::tuple_size_v<ArgParams>;
};

template <class Tuple>
struct Values;
template <class... P>
struct Values<std::tuple<P...>> {
  using Type = std::tuple<std::optional<std::remove_cvref_t<P>>...>;
};

template <class F, std::size_t N>
CommandBody make_body(F fn, std::array<std::string_view, N> keys) {
  using Shape = HandlerShape<F>;
  static_assert(Shape::arity == N, "one key per argument of the handler");
  return [fn = std::move(fn), keys](App& app, AppState* state, const Args& args,
                                    std::string_view name) -> std::expected<RawJson, Rejected> {
    typename Values<typename Shape::ArgParams>::Type values;
    std::optional<std::string> rejected;
    std::optional<Rejected> rejected_error;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      [[maybe_unused]] const bool all_read = ([&] {
        using T = typename std::tuple_element_t<I, decltype(values)>::value_type;
        if constexpr (is_instance_id<T>) {
          auto text = args.read<std::string>(name, keys[I]);
          if (!text) {
            rejected = std::move(text.error());
            return false;
          }
          if (auto refused = check_instance_id(state, *text, std::is_same_v<T, InstanceId>)) {
            rejected_error = std::move(*refused);
            return false;
          }
          std::get<I>(values).emplace(T{std::move(*text)});
        } else {
          auto value = args.read<T>(name, keys[I]);
          if (!value) {
            rejected = std::move(value.error());
            return false;
          }
          std::get<I>(values).emplace(std::move(*value));
        }
        return true;
      }() && ...);
    }
    (std::make_index_sequence<N>{});
    if (rejected) return std::unexpected(Rejected(std::move(*rejected)));
    if (rejected_error) return std::unexpected(std::move(*rejected_error));
    auto result = [&]<std::size_t... I>(std::index_sequence<I...>) {
      if constexpr (Shape::needs_state)
        return fn(app, *state, std::move(*std::get<I>(values))...);
      else
        return fn(app, std::move(*std::get<I>(values))...);
    }
    (std::make_index_sequence<N>{});
    if (!result) return std::unexpected(Rejected(std::move(result).error()));
    return std::move(*result);
  };
}

template <class F, std::size_t N>
void add(CommandTable& table, std::string name, CommandMode mode, std::array<std::string_view, N> keys, F fn) {
  table.add(std::move(name), Command{mode, HandlerShape<F>::needs_state, make_body(std::move(fn), keys)});
}

template <std::size_t N>
std::array<std::string_view, N> key_array(const std::string_view (&keys)[N]) {
  std::array<std::string_view, N> out{};
  for (std::size_t i = 0; i < N; ++i) out[i] = keys[i];
  return out;
}

}  // namespace command_detail

// A command run on the calling (main) thread.
template <std::size_t N, class F>
void add_plain(CommandTable& table, std::string name, const std::string_view (&keys)[N], F fn) {
  command_detail::add(table, std::move(name), CommandMode::plain, command_detail::key_array(keys), std::move(fn));
}
template <class F>
void add_plain(CommandTable& table, std::string name, F fn) {
  command_detail::add(table, std::move(name), CommandMode::plain, std::array<std::string_view, 0>{}, std::move(fn));
}

// A command run on the runtime; its arguments are read there too.
template <std::size_t N, class F>
void add_async(CommandTable& table, std::string name, const std::string_view (&keys)[N], F fn) {
  command_detail::add(table, std::move(name), CommandMode::async, command_detail::key_array(keys), std::move(fn));
}
template <class F>
void add_async(CommandTable& table, std::string name, F fn) {
  command_detail::add(table, std::move(name), CommandMode::async, std::array<std::string_view, 0>{}, std::move(fn));
}

}  // namespace kavro
