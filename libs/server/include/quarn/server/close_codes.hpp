#pragma once
// Application close codes and reasons the server gives a connection it ends.

#include <cstdint>

namespace quarn::server {

inline constexpr std::uint64_t kCloseSlowClient = 1;
inline constexpr const char* kSlowClientReason = "client troppo lento (coda piena)";
inline constexpr std::uint64_t kCloseTakeover = 2;
inline constexpr const char* kTakeoverReason = "sessione ripresa da un altro dispositivo";
// A player removed by staff (kick, ban) or by the end of a restart or shutdown countdown.
inline constexpr std::uint64_t kCloseKicked = 3;
// A frame the transport did not take: failed, or not within the write deadline.
inline constexpr std::uint64_t kCloseWriteFailed = 7;
inline constexpr const char* kWriteFailedReason = "scrittura al client non riuscita";
inline constexpr const char* kWriteTimeoutReason = "scrittura al client scaduta";
inline constexpr std::uint64_t kCloseHelloTimeout = 4;
inline constexpr const char* kHelloTimeoutReason = "Hello non arrivato in tempo";
inline constexpr std::uint64_t kCloseTooManyPending = 5;
inline constexpr const char* kTooManyPendingReason = "troppe connessioni in attesa";
inline constexpr std::uint64_t kCloseFlooding = 6;
inline constexpr const char* kFloodingReason = "troppi messaggi";
// A frame after the Welcome that is not a client message.
inline constexpr std::uint64_t kCloseProtocolViolation = 8;
inline constexpr const char* kProtocolViolationReason = "messaggio non valido";
// The server stops (a signal, or the host ends it).
inline constexpr std::uint64_t kCloseServerStopping = 9;
inline constexpr const char* kServerStoppingReason = "server in arresto";
// All client queues together passed their cap: the largest one's client goes.
inline constexpr std::uint64_t kCloseQueuesFull = 10;
inline constexpr const char* kQueuesFullReason = "server sovraccarico: coda del client troppo lunga";

}  // namespace quarn::server
