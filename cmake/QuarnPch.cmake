# Precompiled headers for the server's targets, whose sources nearly all pull
# in Asio (through the QUIC and server headers), spdlog and the heavy standard
# headers: each target parses them once instead of once per source. Only
# third-party and standard headers go in: a project header in a precompiled
# header would rebuild every source of the target whenever it changes, and
# hide missing includes.
#
# On by default only without ccache. A precompiled header holds the absolute
# paths of its checkout, so with it ccache never shares the server's objects
# between checkouts (worktrees, CI clones), which costs more than the header
# saves: about 14 % of the server's compile time (scripts/compile-cost.sh,
# figures in docs/performance.md).

if(CCACHE_PROGRAM)
  set(pch_default OFF)
else()
  set(pch_default ON)
endif()
option(QUARN_PCH "Precompile the heavy third-party headers of the server targets" ${pch_default})

set(QUARN_PCH_ASIO
  <algorithm> <chrono> <filesystem> <functional> <map> <memory> <mutex> <optional> <set> <string> <unordered_map>
  <variant> <vector>
  <fmt/format.h> <spdlog/spdlog.h> <glm/vec3.hpp>
  <asio/any_io_executor.hpp> <asio/awaitable.hpp> <asio/co_spawn.hpp> <asio/detached.hpp> <asio/io_context.hpp>
  <asio/ip/udp.hpp> <asio/post.hpp> <asio/redirect_error.hpp> <asio/steady_timer.hpp> <asio/strand.hpp>
  <asio/thread_pool.hpp> <asio/use_awaitable.hpp> <asio/use_future.hpp>)

# quarn_precompile_asio(<target>... [TESTS]): TESTS adds GoogleTest and GoogleMock.
# The targets must be C++ only.
function(quarn_precompile_asio)
  cmake_parse_arguments(ARG "TESTS" "" "" ${ARGN})
  if(NOT QUARN_PCH)
    return()
  endif()
  set(headers ${QUARN_PCH_ASIO})
  if(ARG_TESTS)
    list(APPEND headers <gtest/gtest.h> <gmock/gmock.h>)
  endif()
  foreach(target ${ARG_UNPARSED_ARGUMENTS})
    if(TARGET ${target})
      target_precompile_headers(${target} PRIVATE ${headers})
    endif()
  endforeach()
endfunction()
