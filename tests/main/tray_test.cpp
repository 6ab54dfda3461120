#include "main/tray.hpp"

#include <gtest/gtest.h>

#include "main/tray_images.hpp"
#include "shell_fixture.hpp"

namespace quelt::app {
namespace {

using platform::TrayIconEvent;
using platform::memory::ProcessTerminated;

class TrayTest : public ::testing::Test, public testing::ShellFixture {
 protected:
  TrayTest() { start(); }

  std::shared_ptr<platform::TrayIcon> stored_icon() {
    return **application->state<TrayState>()->icon.lock();
  }
  std::optional<TrayMenuItems> stored_items() {
    return **application->state<TrayMenuState>()->items.lock();
  }
};

TEST_F(TrayTest, BuildsTheMenuInOrderWithDefaultTextsAndTheIcon) {
  ASSERT_EQ(build_tray(application, behaviour), true);

  ASSERT_TRUE(tray.menu);
  ASSERT_EQ(tray.menu->entries.size(), 3u);
  auto text = [](const std::shared_ptr<platform::MenuEntry>& e) {
    return static_cast<platform::memory::MemoryMenuEntry&>(*e).text;
  };
  EXPECT_EQ(text(tray.menu->entries[0]), "Show Quelt Mail");
  EXPECT_EQ(text(tray.menu->entries[1]), "If the window is blank");
  EXPECT_EQ(text(tray.menu->entries[2]), "Quit");
  auto submenu = tray.entry("");
  ASSERT_TRUE(submenu);
  ASSERT_EQ(submenu->children.size(), 3u);
  EXPECT_EQ(text(submenu->children[0]), "Restart in compatibility mode");
  EXPECT_EQ(text(submenu->children[1]), "Restart with hardware acceleration");
  EXPECT_EQ(text(submenu->children[2]), "Reset display cache and restart");
  // Without the compatibility marker only the way into compatibility mode is enabled.
  EXPECT_TRUE(tray.entry("compat_on")->enabled);
  EXPECT_FALSE(tray.entry("compat_off")->enabled);
  EXPECT_TRUE(tray.entry("display_reset")->enabled);

  ASSERT_TRUE(tray.icon);
  EXPECT_EQ(tray.icon->spec.id, "quelt-mail");
  EXPECT_EQ(tray.icon->spec.tooltip, "Quelt Mail");
  const auto png = icons::tray_png();
  EXPECT_EQ(tray.icon->image, std::vector<std::uint8_t>(png.begin(), png.end()));
  EXPECT_EQ(stored_icon(), tray.icon);

  auto items = stored_items();
  ASSERT_TRUE(items);
  EXPECT_EQ(items->show, tray.entry("show"));
  EXPECT_EQ(items->quit, tray.entry("quit"));
  EXPECT_EQ(items->troubleshooting, submenu);
  EXPECT_EQ(items->compat_on, tray.entry("compat_on"));
  EXPECT_EQ(items->compat_off, tray.entry("compat_off"));
  EXPECT_EQ(items->display_reset, tray.entry("display_reset"));
}

TEST_F(TrayTest, CompatibilityMarkerAtSetupSwapsTheEnabledItems) {
  data.create_marker(boot_guard::kMarkerCompatMode);
  ASSERT_TRUE(build_tray(application, behaviour));
  EXPECT_FALSE(tray.entry("compat_on")->enabled);
  EXPECT_TRUE(tray.entry("compat_off")->enabled);
  // The states are fixed at creation.
  data.remove_marker(boot_guard::kMarkerCompatMode);
  EXPECT_TRUE(tray.entry("compat_off")->enabled);
}

TEST_F(TrayTest, AnUnavailableTrayIsLoggedAndTheHandlesAreStillKept) {
  tray.failures["icon"] = "no StatusNotifier host on the session bus";
  auto built = build_tray(application, behaviour);
  ASSERT_TRUE(built);
  EXPECT_FALSE(*built);
  EXPECT_EQ(log(), std::vector<std::string>{
                       "tray icon is unavailable: no StatusNotifier host on the session bus"});
  EXPECT_EQ(stored_icon(), nullptr);
  EXPECT_TRUE(stored_items());
}

TEST_F(TrayTest, AMenuPartThatCannotBeCreatedEndsSetup) {
  for (const char* step :
       {"show", "quit", "compat_on", "compat_off", "display_reset", "submenu", "menu"}) {
    tray = {};
    start();
    tray.failures[step] = std::string("cannot create ") + step;
    auto built = build_tray(application, behaviour);
    ASSERT_FALSE(built) << step;
    EXPECT_EQ(built.error().text, std::string("cannot create ") + step);
    EXPECT_FALSE(stored_items()) << step;
    EXPECT_FALSE(tray.icon) << step;
  }
}

TEST_F(TrayTest, PoisonedSlotsDropTheIconAndKeepNothing) {
  application->state<TrayState>()->icon.poison_for_testing();
  application->state<TrayMenuState>()->items.poison_for_testing();
  auto built = build_tray(application, behaviour);
  ASSERT_TRUE(built);
  EXPECT_FALSE(*built);
}

TEST_F(TrayTest, MenuItemsShowQuitOrRecoverAndRestart) {
  main_window().visible = false;
  on_tray_menu_event(application, "show", behaviour);
  EXPECT_TRUE(main_window().visible);
  EXPECT_TRUE(main_window().focused);

  on_tray_menu_event(application, "Show", behaviour);  // ids are case-sensitive
  on_tray_menu_event(application, "other", behaviour);
  EXPECT_FALSE(memory.shell.exit_code);
  EXPECT_TRUE(processes.spawned.empty());

  EXPECT_THROW(on_tray_menu_event(application, "compat_on", behaviour), ProcessTerminated);
  EXPECT_TRUE(marker(boot_guard::kMarkerCompatMode));
  EXPECT_TRUE(marker(boot_guard::kMarkerResetPending));
  EXPECT_EQ(processes.spawned.size(), 1u);

  data.remove_marker(boot_guard::kMarkerResetPending);
  EXPECT_THROW(on_tray_menu_event(application, "compat_off", behaviour), ProcessTerminated);
  EXPECT_FALSE(marker(boot_guard::kMarkerCompatMode));
  EXPECT_TRUE(marker(boot_guard::kMarkerResetPending));

  EXPECT_THROW(on_tray_menu_event(application, "display_reset", behaviour), ProcessTerminated);
  EXPECT_EQ(processes.spawned.size(), 3u);
  EXPECT_EQ(log(), (std::vector<std::string>{"compatibility mode enabled by user",
                                             "compatibility mode disabled by user",
                                             "display cache reset requested by user"}));

  on_tray_menu_event(application, "quit", behaviour);
  EXPECT_EQ(memory.shell.exit_code, 0);
}

TEST_F(TrayTest, OnlyAReleasedLeftClickShowsTheWindow) {
  struct Case {
    TrayIconEvent::Kind kind;
    TrayIconEvent::Button button;
    TrayIconEvent::ButtonState state;
    bool shows;
  };
  using K = TrayIconEvent::Kind;
  using B = TrayIconEvent::Button;
  using S = TrayIconEvent::ButtonState;
  const Case cases[] = {
      {K::kClick, B::kLeft, S::kUp, true},        {K::kClick, B::kLeft, S::kDown, false},
      {K::kClick, B::kRight, S::kUp, false},      {K::kClick, B::kMiddle, S::kUp, false},
      {K::kDoubleClick, B::kLeft, S::kUp, false}, {K::kEnter, B::kLeft, S::kUp, false},
      {K::kMove, B::kLeft, S::kUp, false},        {K::kLeave, B::kLeft, S::kUp, false},
  };
  for (const auto& c : cases) {
    main_window().calls.clear();
    TrayIconEvent event;
    event.kind = c.kind;
    event.button = c.button;
    event.state = c.state;
    on_tray_icon_event(application, event);
    EXPECT_EQ(!main_window().calls.empty(), c.shows);
  }
}

TEST_F(TrayTest, TheBuiltHandlersReachTheApplication) {
  ASSERT_TRUE(build_tray(application, behaviour));
  main_window().visible = false;
  tray.icon->spec.on_icon(TrayIconEvent{});
  EXPECT_TRUE(main_window().visible);
  tray.icon->spec.on_menu("quit");
  EXPECT_EQ(memory.shell.exit_code, 0);
}

TEST(TrayImages, EveryImageDecodesAs32By32) {
  auto check = [](std::span<const std::uint8_t> png) -> DecodedImage {
    auto image = decode_png(png);
    EXPECT_TRUE(image);
    if (!image) return {};
    EXPECT_EQ(image->width, 32u);
    EXPECT_EQ(image->height, 32u);
    EXPECT_EQ(image->rgba.size(), 32u * 32u * 4u);
    return *image;
  };
  const auto tray = check(icons::tray_png());
  const auto unread = check(icons::unread_tray_png());
  for (std::uint32_t n = 1; n <= 100; ++n) check(icons::badge_png(n));

  auto pixel = [](const DecodedImage& image, std::size_t x, std::size_t y) {
    if (image.rgba.size() < 32 * 32 * 4) return std::array<int, 4>{};
    const auto* p = &image.rgba[(y * 32 + x) * 4];
    return std::array<int, 4>{p[0], p[1], p[2], p[3]};
  };
  // The corners are transparent; the unread image has its red dot in the upper right.
  EXPECT_EQ(pixel(tray, 0, 0)[3], 0);
  EXPECT_EQ(pixel(tray, 26, 3)[3], 0);
  EXPECT_EQ(pixel(unread, 26, 3), (std::array<int, 4>{239, 68, 68, 255}));
  // Badges are a blue disc with a white rim.
  const auto badge = check(icons::badge_png(1));
  EXPECT_EQ(pixel(badge, 5, 16), (std::array<int, 4>{59, 130, 246, 255}));
  EXPECT_EQ(pixel(badge, 1, 16), (std::array<int, 4>{255, 255, 255, 255}));
  // Every number has its own image; everything above 100 shows "99+".
  EXPECT_FALSE(std::ranges::equal(icons::badge_png(99), icons::badge_png(100)));
  EXPECT_TRUE(std::ranges::equal(icons::badge_png(100), icons::badge_png(5000)));
}

TEST(TrayImages, GarbageDoesNotDecode) {
  const std::uint8_t garbage[] = {1, 2, 3, 4, 5};
  auto image = decode_png(garbage);
  ASSERT_FALSE(image);
  EXPECT_TRUE(image.error().text.starts_with("could not decode image: ")) << image.error().text;
  const auto png = icons::tray_png();
  EXPECT_FALSE(decode_png(png.first(png.size() / 2)));  // truncated
}

}  // namespace
}  // namespace quelt::app
