#pragma once
// One entry of the command table: the typed signature of a command (its
// parameters in declaration order, injected ones included, and its result),
// its parameter names, whether it runs asynchronously and its doc text. From
// the signature come the argument decoding of the dispatcher and the entry's
// description for the front end's bindings, so the two cannot drift.
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <typeindex>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "catalogue/type_description.hpp"
#include "json/record.hpp"
#include "json/text_source.hpp"
#include "util/app_error.hpp"

namespace corvana {
class AppState;    // injected as "state"
class AppHandle;   // injected as "app"
}  // namespace corvana

namespace corvana::catalogue {

struct CommandDescriptor {
  std::string name;
  bool async = false;
  std::vector<std::pair<std::string, DescribedType>> arguments;
  std::optional<DescribedType> result;  // absent for commands that declare no result
  std::string doc;
};

// What a command request carries to its wrapper.
struct CommandRequest {
  std::string name;
  nlohmann::json args = nlohmann::json::object();
  bool bytes_payload = false;  // the call carried raw bytes instead of an argument object
  // A large argument object still as its checked text (`args` then stays
  // empty): the wrapper reads its arguments straight from the text, and
  // parses it as usual only when that reading fails.
  std::shared_ptr<const json::TextDocument> args_text;
};

// The single answer of a call: resolved with JSON text or rejected with a JSON string.
struct Answer {
  bool ok = true;
  std::string json;
  static Answer resolved(std::string j) { return {true, std::move(j)}; }
  static Answer rejected(std::string_view text) { return {false, json::quote(text)}; }
};

using BodyPtr = void (*)();  // a command body, cast back to its exact signature before the call

// How a command stands to the library's reads, for a host that runs reads
// beside each other: a write keeps its turn and reads sent after it wait for
// it; a read runs beside other reads, after every write that arrived before
// it; a command that touches neither the database nor the settings (the
// credential store, whose calls may wait for an unlock prompt; the sync flag;
// build details) keeps its turn among the writes, but reads do not wait for it.
enum class Access { Writes, OnlyReads, LeavesReadsAlone };

// The request body a command accepts unless its entry says more.
inline constexpr std::size_t kDefaultBodyCap = std::size_t(4) << 20;

struct CommandSpec {
  std::string_view name;
  bool async = false;
  std::vector<std::string_view> params;  // declared parameter names, "state" and "app" included
  std::string_view doc;
  Access access = Access::Writes;
  // The largest request body, sized from the command's largest legitimate
  // payload; a longer body is refused before it is read.
  std::size_t body_cap = kDefaultBodyCap;
  std::type_index signature = typeid(void);
  CommandDescriptor (*describe)(const CommandSpec&, TypeCollection&) = nullptr;
  // Decodes the arguments in order, calls the body (nullptr: not built yet) and encodes the answer.
  Answer (*invoke)(const CommandSpec&, BodyPtr, AppState*, AppHandle*, const CommandRequest&) = nullptr;

  // Chained onto an entry of the table: `entry<...>(...).only_reads()`.
  CommandSpec&& only_reads() && {
    access = Access::OnlyReads;
    return std::move(*this);
  }
  CommandSpec&& leaves_reads_alone() && {
    access = Access::LeavesReadsAlone;
    return std::move(*this);
  }
  CommandSpec&& max_body(std::size_t bytes) && {
    body_cap = bytes;
    return std::move(*this);
  }
};

// --- signature traits ------------------------------------------------------

template <class T>
inline constexpr bool is_injected_v =
    std::is_same_v<T, AppState&> || std::is_same_v<T, AppHandle&>;

template <class R>
struct ResultTraits {  // infallible: the value itself
  static constexpr bool fallible = false;
  using value_type = R;
};
template <class T>
struct ResultTraits<Expected<T, AppError>> {
  static constexpr bool fallible = true;
  using value_type = T;
};

template <class T>
struct IsOptionalArg : std::false_type {};
template <class T>
struct IsOptionalArg<std::optional<T>> : std::true_type {};

template <class Sig>
struct Signature;
template <class R, class... P>
struct Signature<R(P...)> {
  using result = R;
  using params = std::tuple<P...>;
  static constexpr size_t arity = sizeof...(P);
};

// --- description -------------------------------------------------------------

template <class T>
DescribedType describe_value(TypeCollection& c) {
  if constexpr (std::is_void_v<T>) return DescribedType::unit();
  else return describe<T>(c);
}

template <class Sig>
CommandDescriptor describe_command(const CommandSpec& spec, TypeCollection& c) {
  using S = Signature<Sig>;
  CommandDescriptor d;
  d.name = std::string(spec.name);
  d.async = spec.async;
  d.doc = std::string(spec.doc);
  [&]<size_t... I>(std::index_sequence<I...>) {
    (
        [&] {
          using P = std::tuple_element_t<I, typename S::params>;
          if constexpr (!is_injected_v<P>) {
            if (I < spec.params.size())
              d.arguments.emplace_back(std::string(spec.params[I]), describe<std::decay_t<P>>(c));
          }
        }(),
        ...);
  }(std::make_index_sequence<S::arity>{});
  using R = typename S::result;
  if constexpr (!std::is_void_v<R>) {
    using RT = ResultTraits<R>;
    DescribedType v = describe_value<typename RT::value_type>(c);
    d.result = RT::fallible ? c.result_of(std::move(v)) : std::move(v);
  }
  return d;
}

// --- decoding and invocation ------------------------------------------------

std::string invalid_args(std::string_view key, std::string_view command, std::string_view cause);

template <class A, class T, class Out>
bool read_arg(const typename A::Value& value, const std::string& key, const CommandSpec& spec, Out& out,
              std::string& err) {
  std::string cause = json::Codec<T>::template read<A>(value, out);
  if (!cause.empty()) {
    err = invalid_args(key, spec.name, cause);
    return false;
  }
  return true;
}

template <class P>
struct ArgHolder {
  using type = std::decay_t<P>;
};
template <class P>
  requires is_injected_v<P>
struct ArgHolder<P> {
  using type = std::remove_reference_t<P>*;
};

// Reads the argument of `param` from `args` (the request's argument object,
// parsed or as text) with the source A.
template <class A, class P>
bool decode_arg(typename ArgHolder<P>::type& out, std::string_view param, const CommandSpec& spec,
                AppState* state, AppHandle* app, const CommandRequest& req, const typename A::Value& args,
                std::string& err) {
  if constexpr (std::is_same_v<P, AppState&>) {
    out = state;
    return true;
  } else if constexpr (std::is_same_v<P, AppHandle&>) {
    out = app;
    return true;
  } else {
    using T = std::decay_t<P>;
    std::string key = snake_to_camel(param);
    if (req.bytes_payload) {
      err = invalid_args(key, spec.name,
                         "command " + std::string(spec.name) + " expected a value for key " + key +
                             " but the IPC call used a bytes payload");
      return false;
    }
    const typename A::Value* value = nullptr;
    if constexpr (std::is_same_v<A, json::RequestSource>) {
      if (args.is_object()) {
        auto it = args.find(key);
        if (it != args.end()) value = &*it;
      }
    } else {
      // The text may repeat a key, which the parsed document keeps once:
      // that case is left to the parsed document.
      typename A::Value found;
      bool repeated = false;
      if (A::kind(args) == json::Kind::Object)
        A::for_each_member(args, [&](const std::string& k, const typename A::Value& v, std::string_view) {
          if (k != key) return true;
          repeated = value != nullptr;
          found = v;
          value = &found;
          return !repeated;
        });
      if (repeated) {
        err = "the key " + key + " is repeated";
        return false;
      }
      if (value) return read_arg<A, T>(*value, key, spec, out, err);
    }
    if (!value) {
      if constexpr (IsOptionalArg<T>::value) {
        out.reset();
        return true;
      } else {
        err = invalid_args(key, spec.name,
                           "command " + std::string(spec.name) + " missing required key " + key);
        return false;
      }
    }
    return read_arg<A, T>(*value, key, spec, out, err);
  }
}

template <class P>
decltype(auto) pass_arg(typename ArgHolder<P>::type& held) {
  if constexpr (is_injected_v<P>) return static_cast<P>(*held);
  else return std::move(held);
}

template <class T>
std::string encode_value(const T& v) {
  return json::to_json(v);
}

template <class Sig>
Answer invoke_command(const CommandSpec& spec, BodyPtr body, AppState* state, AppHandle* app,
                      const CommandRequest& req) {
  using S = Signature<Sig>;
  return [&]<class R, class... P>(std::type_identity<R(P...)>) -> Answer {
    std::tuple<typename ArgHolder<P>::type...> held{};
    std::string err;
    const auto decode = [&]<class A>(std::type_identity<A>, const typename A::Value& args) {
      held = {};
      err.clear();
      return [&]<size_t... I>(std::index_sequence<I...>) {
        return (decode_arg<A, P>(std::get<I>(held), I < spec.params.size() ? spec.params[I] : std::string_view{},
                                 spec, state, app, req, args, err) &&
                ...);
      }(std::index_sequence_for<P...>{});
    };
    bool ok = false;
    if (req.args_text) {
      // Read in place; where that fails (a wrong value, a repeated key), the
      // parsed text is read as usual and gives the usual answer.
      ok = decode(std::type_identity<json::TextSource>{}, req.args_text->root());
      if (!ok) {
        nlohmann::json args;
        try {
          args = nlohmann::json::parse(req.args_text->text());
        } catch (const nlohmann::json::exception& e) {
          return Answer::rejected(std::string("invalid JSON arguments: ") + e.what());
        }
        ok = decode(std::type_identity<json::RequestSource>{}, args);
      }
    } else {
      ok = decode(std::type_identity<json::RequestSource>{}, req.args);
    }
    if (!ok) return Answer{false, json::quote(err)};
    if (!body) return Answer::rejected("command not available yet: " + std::string(spec.name));
    auto fn = reinterpret_cast<Sig*>(body);
    auto call = [&] {
      return [&]<size_t... I>(std::index_sequence<I...>) -> decltype(auto) {
        return fn(pass_arg<P>(std::get<I>(held))...);
      }(std::index_sequence_for<P...>{});
    };
    if constexpr (std::is_void_v<R>) {
      call();
      return Answer::resolved("null");
    } else {
      using RT = ResultTraits<R>;
      if constexpr (RT::fallible) {
        R r = call();
        if (!r) return Answer::rejected(r.error().display());
        if constexpr (std::is_void_v<typename RT::value_type>) return Answer::resolved("null");
        else return Answer::resolved(encode_value(*r));
      } else {
        return Answer::resolved(encode_value(call()));
      }
    }
  }(std::type_identity<Sig>{});
  (void)sizeof(S);
}

template <class Sig>
CommandSpec command(std::string_view name, bool async, std::vector<std::string_view> params,
                    std::string_view doc = {}) {
  CommandSpec s;
  s.name = name;
  s.async = async;
  s.params = std::move(params);
  s.doc = doc;
  s.signature = typeid(Sig);
  s.describe = &describe_command<Sig>;
  s.invoke = &invoke_command<Sig>;
  return s;
}

// A body bound to a command of the table; its type must be the table's signature exactly.
struct BodyBinding {
  std::string_view name;
  std::type_index signature;
  BodyPtr body;
};
template <class Sig>
BodyBinding bind_body(std::string_view name, Sig* body) {
  return {name, typeid(Sig), reinterpret_cast<BodyPtr>(body)};
}

inline constexpr bool kSync = false;
inline constexpr bool kAsync = true;

}  // namespace corvana::catalogue
