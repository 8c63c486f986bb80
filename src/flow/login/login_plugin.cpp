/*
 * Draws the sign-in screen from the account's status and turns its buttons into sign-in requests.
 * The status drives everything: a press starts a request, sync_screen compares the new status with
 * what Drawn remembers and rebuilds the whole panel on a difference, and tick_countdown rewrites
 * the seconds in between. Drawn is cleared on entering and leaving Login, so a new visit draws
 * again even when the status is the same.
 */
#include "flow/login/login_plugin.hpp"

#include "flow/login/qr_image.hpp"
#include "kit/ui/menu_kit.hpp"
#include "kit/ui/widgets.hpp"
#include "net/account.hpp"
#include "net/http.hpp"
#include "shared/app_state.hpp"
#include "quarn/core/log.hpp"
#include "quarn/engine/ui/interaction.hpp"
#include "quarn/engine/window.hpp"

namespace quarn::game::login {

namespace ui = engine::ui;
namespace palette = plugins::hud::palette;
using engine::Commands;
using engine::Entity;
using engine::Query;
using engine::Res;
using engine::ResMut;
using net::SignInStatus;

namespace {

auto logger() { return core::log("game::login"); }

// Reduces a status to what decides a rebuild: its alternative and the code or error text. The
// remaining seconds are left out on purpose, since including them would rebuild the panel, QR
// image included, once a second.
Drawn::View view_of(const SignInStatus& status) {
  Drawn::View v{status.index(), {}};
  if (auto* w = std::get_if<SignInStatus::Waiting>(&status.value)) v.text = w->link->user_code;
  if (auto* f = std::get_if<SignInStatus::Failed>(&status.value)) v.text = f->message;
  return v;
}

std::string countdown_text(const net::PendingLink& link) {
  return fmt::format("Expires in {}s", seconds_left(link.since, std::chrono::steady_clock::now()));
}

// The host (and port) of the configured account service.
std::string service_domain() {
  const std::string origin = net::url_origin(net::api_base_url());
  const auto sep = origin.find("://");
  return sep == std::string::npos ? origin : origin.substr(sep + 3);
}

void forget_drawn(ResMut<Drawn> drawn) { drawn->view.reset(); }

void auto_begin(ResMut<net::Account> account) {
  const net::Account& a = account.read();
  // Only an idle status starts a request by itself. One that is already waiting or has failed
  // stays, so coming back to the screen neither replaces a live code nor hides an error.
  if (a.stored || !std::holds_alternative<SignInStatus::Idle>(a.status.value)) return;
  net::begin_sign_in(*account);
}

void cleanup(Query<Entity, engine::With<menu::MenuUi>> q, Commands commands) {
  menu::despawn_all<menu::MenuUi>(q, commands);
}

void skip_if_signed_in(Res<net::Account> account, ResMut<engine::NextState<AppState>> next) {
  if (account->stored) next->set(AppState::MainMenu);
}

void handle_actions(ResMut<net::Account> account,
                    Query<engine::Ref<ui::Interaction>, Action, engine::Changed<ui::Interaction>> buttons) {
  // The Changed filter yields a button when its interaction changes, so holding it down does not
  // repeat the action.
  for (auto [interaction, action] : buttons) {
    if (*interaction != ui::Interaction::Pressed) continue;
    if (action == Action::OpenBrowser) {
      auto* waiting = std::get_if<SignInStatus::Waiting>(&account.read().status.value);
      // The status can move on while the old button is still on screen; without a waiting link
      // there is no page to open.
      if (!waiting) continue;
      if (auto st = engine::open_url(waiting->link->verify_url, true); !st) {
        logger()->warn("[login] impossibile aprire il browser: {}", st.error().what());
      }
      continue;
    }
    // Start is shared by "Sign in", "Start over" and "Try again", so this also runs while an
    // earlier request is waiting.
    net::begin_sign_in(*account);
  }
}

void sync_screen(Res<net::Account> account, ResMut<Drawn> drawn, Res<plugins::hud::Skins> skins,
                 ResMut<engine::Assets<engine::Image>> images, Query<Entity, engine::With<menu::MenuUi>> roots,
                 Commands commands) {
  const SignInStatus& status = account->status;
  Drawn::View view = view_of(status);
  // With an unchanged view the panel stays. The comparison goes through read(), so frames without
  // a rebuild do not write to Drawn.
  if (drawn.read().view == view) return;
  drawn->view = view;
  menu::despawn_all<menu::MenuUi>(roots, commands);
  std::optional<engine::Handle<engine::Image>> qr;
  const auto* waiting = std::get_if<SignInStatus::Waiting>(&status.value);
  if (waiting) {
    // The image is made before the panel so that a failure merely leaves `qr` empty; the code, the
    // address and the browser button are still shown.
    if (auto img = qr_image(waiting->link->verify_url)) {
      qr = images->add(std::move(*img));
    } else {
      logger()->warn("[login] QR non generabile: {}", img.error().what());
    }
  }
  menu::spawn_menu_screen(commands, *skins, [&](engine::ChildSpawner& panel) {
    plugins::hud::spawn_screen_title(panel, "QUARN");
    // The case numbers are positions in the status variant. Case 2 dereferences `waiting`, so
    // Waiting must stay third, and the default branch calls std::get for Failed, which throws on
    // another alternative. Adding or reordering alternatives means changing this switch too.
    switch (status.index()) {
      case 0:
        menu::spawn_panel_text(panel,
                               fmt::format("Sign in with {} to play.\nNo password: we'll send a code to your email.",
                                           service_domain()),
                               13.0f, palette::faded_ink());
        menu::spawn_menu_button(panel, *skins, "Sign in", Action::Start);
        break;
      case 1: menu::spawn_panel_text(panel, "Opening the sign-in request…", 13.0f, palette::faded_ink()); break;
      case 2: {
        menu::spawn_panel_text(panel, "Scan this with your phone, or open the page in a browser:", 13.0f,
                               palette::faded_ink());
        if (qr) {
          ui::Node n;
          n.width = ui::px(208);
          n.height = ui::px(208);
          n.margin = ui::UiRect::axes(ui::px(0), ui::px(6));
          n.align_self = ui::AlignSelf::Center;
          panel.spawn(n, ui::ImageNode{*qr});
        }
        ui::Text code{waiting->link->user_code, 30.0f, palette::ink()};
        code.justify = ui::JustifyText::Center;
        panel.spawn(ui::Node{}, code);
        menu::spawn_panel_text(panel, waiting->link->verify_url, 13.0f, palette::faded_ink());
        panel.spawn(ui::Node{}, ui::Text{countdown_text(*waiting->link), 13.0f, palette::faded_ink()}, Countdown{});
        menu::spawn_menu_button(panel, *skins, "Open browser", Action::OpenBrowser);
        menu::spawn_menu_button(panel, *skins, "Start over", Action::Start);
        break;
      }
      default:
        menu::spawn_panel_text(panel, "⚠ " + std::get<SignInStatus::Failed>(status.value).message, 14.0f,
                               palette::warning_ink());
        menu::spawn_menu_button(panel, *skins, "Try again", Action::Start);
        break;
    }
  });
}

void tick_countdown(Res<net::Account> account, Query<engine::Mut<ui::Text>, engine::With<Countdown>> texts) {
  auto* waiting = std::get_if<SignInStatus::Waiting>(&account->status.value);
  if (!waiting) return;
  const std::string shown = countdown_text(*waiting->link);
  for (auto text : texts) {
    // The text is written when the second has changed, not in each frame, so it is not marked
    // changed for nothing.
    if (text.read().value != shown) text->value = shown;
  }
}

}  // namespace

std::uint64_t seconds_left(std::chrono::steady_clock::time_point since, std::chrono::steady_clock::time_point now) {
  // A `now` earlier than `since` counts as no time elapsed, which keeps the result from exceeding
  // the full validity.
  const auto elapsed = now > since ? now - since : std::chrono::steady_clock::duration::zero();
  // Elapsed time is cut to whole seconds, so the count drops late: with a validity of 300 s, 0.9 s
  // elapsed still gives 300, 299.5 s gives 1, and 300 s gives 0.
  const auto whole = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
  // This check must come before the subtraction: a negative difference cast to an unsigned type
  // would become a huge number.
  if (whole >= net::kSignInValidity) return 0;
  return static_cast<std::uint64_t>((net::kSignInValidity - whole).count());
}

void LoginPlugin::build(engine::App& app) const {
  app.init_resource<Drawn>();
  app.add_systems(engine::OnEnter(AppState::Login), engine::systems(forget_drawn, auto_begin));
  app.add_systems(engine::OnExit(AppState::Login), engine::systems(cleanup, forget_drawn));
  // These run in the Login state alone. skip_if_signed_in polls the account, so a sign-in
  // completed elsewhere is noticed without a message.
  app.add_systems(engine::Update, engine::systems(skip_if_signed_in, handle_actions, sync_screen, tick_countdown)
                                      .run_if(engine::in_state(AppState::Login)));
}

}  // namespace quarn::game::login
