/*
 * Defines the messages a client may send as small nested structs held in one variant, so a single
 * ClientMsg carries exactly one request. A sender builds an alternative, lets it convert
 * implicitly to ClientMsg and passes it to encode_client_message; the receiver gets it back from
 * decode_client_message and picks its action by the alternative held. Each struct's serialize
 * lists its fields in wire order. That order and the variant's list are therefore part of the
 * protocol, and both peers must agree on them.
 */
#pragma once
// Everything the client sends after the handshake: one ClientMsg per frame.
// The server decodes each with decode_client_message; a frame that does not
// decode ends that client's connection.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "quarn/core/result.hpp"
#include "quarn/core/serial/codec.hpp"
#include "quarn/protocol/admin.hpp"
#include "quarn/protocol/chat.hpp"
#include "quarn/protocol/kinds.hpp"
#include "quarn/protocol/records.hpp"
#include "quarn/protocol/types.hpp"

namespace quarn::protocol {

struct ClientMsg {
  // The first alternative of each variant carries no default member
  // initialisers: the variant is default-constructed inside the enclosing class.
  struct FoundCapital {
    Vec3d at;
    float yaw;
    bool operator==(const FoundCapital&) const = default;
    template <typename Ar> void serialize(Ar& ar) { ar(at, yaw); }
  };
  // batch_messages builds only ServerMsg, so nothing here splits a long unit list: the whole
  // message has to fit one frame body of at most kMaxFrameBody (1,048,576) bytes.
  struct MoveUnits {
    std::vector<std::uint64_t> units;
    Vec3d target{0.0};
    bool operator==(const MoveUnits&) const = default;
    template <typename Ar> void serialize(Ar& ar) { ar(units, target); }
  };
  struct OrderUnits {
    std::vector<std::uint64_t> units;
    UnitOrder order;
    bool operator==(const OrderUnits&) const = default;
    template <typename Ar> void serialize(Ar& ar) { ar(units, order); }
  };
  struct StopUnits {
    std::vector<std::uint64_t> units;
    bool operator==(const StopUnits&) const = default;
    template <typename Ar> void serialize(Ar& ar) { ar(units); }
  };
  struct MineVein {
    std::uint64_t vein = 0;
    std::uint32_t amount = 0;
    bool operator==(const MineVein&) const = default;
    template <typename Ar> void serialize(Ar& ar) { ar(vein, amount); }
  };
  struct PlaceBuilding {
    BuildingKind kind = BuildingKind::Warehouse;
    Vec3d at{0.0};
    float yaw = 0.0f;
    std::vector<Vec3d> points;
    std::vector<std::uint64_t> units;
    bool operator==(const PlaceBuilding&) const = default;
    template <typename Ar> void serialize(Ar& ar) { ar(kind, at, yaw, points, units); }
  };
  struct Demolish {
    std::uint64_t building = 0;
    bool operator==(const Demolish&) const = default;
    template <typename Ar> void serialize(Ar& ar) { ar(building); }
  };
  struct Admin {
    AdminCommand command;
    bool operator==(const Admin&) const = default;
    template <typename Ar> void serialize(Ar& ar) { ar(command); }
  };
  // The struct does not tie `to` to `channel`: a Whisper without `to` and a Global with one both
  // encode, so the receiver has to handle each pairing.
  struct Chat {
    ChatChannel channel = ChatChannel::Global;
    std::string text;
    std::optional<std::string> to;
    bool operator==(const Chat&) const = default;
    template <typename Ar> void serialize(Ar& ar) { ar(channel, text, to); }
  };
  // Carries no fields; being a type of its own is what tells it apart from Leave and GuildLeave in
  // the variant.
  struct RequestPlayerDirectory : core::serial::Unit {};
  struct Ping {
    std::uint64_t value = 0;
    bool operator==(const Ping&) const = default;
    template <typename Ar> void serialize(Ar& ar) { ar(value); }
  };
  struct RequestNavRegion {
    Vec3d center{0.0};
    float radius = 0.0f;
    bool fine = false;
    bool operator==(const RequestNavRegion&) const = default;
    template <typename Ar> void serialize(Ar& ar) { ar(center, radius, fine); }
  };
  struct LoadingStatus {
    std::uint8_t percent = 0;
    bool operator==(const LoadingStatus&) const = default;
    template <typename Ar> void serialize(Ar& ar) { ar(percent); }
  };
  struct Leave : core::serial::Unit {};
  struct ReportView {
    Vec3d center{0.0};
    float zoom = 0.0f;
    bool operator==(const ReportView&) const = default;
    template <typename Ar> void serialize(Ar& ar) { ar(center, zoom); }
  };
  struct GuildCreate {
    std::string name;
    bool operator==(const GuildCreate&) const = default;
    template <typename Ar> void serialize(Ar& ar) { ar(name); }
  };
  struct GuildInvite {
    std::string username;
    bool operator==(const GuildInvite&) const = default;
    template <typename Ar> void serialize(Ar& ar) { ar(username); }
  };
  struct GuildAccept {
    std::string guild;
    bool operator==(const GuildAccept&) const = default;
    template <typename Ar> void serialize(Ar& ar) { ar(guild); }
  };
  struct GuildLeave : core::serial::Unit {};

  // Position in this list is the alternative's index: FoundCapital is 0, Ping is 10. Inserting a
  // type ahead of Ping would move it to 11, so append new ones at the end, and raise
  // PROTOCOL_VERSION so that the handshake refuses peers built with another list.
  std::variant<FoundCapital, MoveUnits, OrderUnits, StopUnits, MineVein, PlaceBuilding, Demolish, Admin, Chat,
               RequestPlayerDirectory, Ping, RequestNavRegion, LoadingStatus, Leave, ReportView, GuildCreate,
               GuildInvite, GuildAccept, GuildLeave>
      value;

  // Must be declared, since the constructor template below suppresses the implicit one. It holds a
  // FoundCapital, value-initialised by the variant, so yaw is 0 although the struct gives it no
  // initialiser.
  ClientMsg() = default;
  // Lets ClientMsg::Ping{7} be passed where a ClientMsg is expected, storing alternative 10. The
  // second condition leaves copying and moving a ClientMsg to its own constructors.
  template <typename T>
    requires std::is_constructible_v<decltype(value), T&&> && (!std::is_same_v<std::remove_cvref_t<T>, ClientMsg>)
  ClientMsg(T&& v) : value(std::forward<T>(v)) {}  // NOLINT(implicit)
  bool operator==(const ClientMsg&) const = default;
  // Not const because the same function serves decoding, which writes into the fields.
  template <typename Ar> void serialize(Ar& ar) { ar(value); }
};

// The framed bytes (length prefix, then the body) in one buffer.
core::Result<std::vector<std::uint8_t>> encode_client_message(const ClientMsg& msg);
// One message from a frame body; trailing bytes are ignored.
core::Result<ClientMsg> decode_client_message(std::span<const std::uint8_t> body);

}  // namespace quarn::protocol
