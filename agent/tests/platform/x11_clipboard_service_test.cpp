// The in-process clipboard owner against other X clients on a private X
// server: a small GTK application that owns, reads and selects, and xclip.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "platform/linux/x11_clipboard.h"
#include "test_support/child_process.h"
#include "test_support/clipboard_window.h"
#include "test_support/desktop_session.h"
#include "test_support/hostile_clipboard_owner.h"
#include "test_support/temp_dir.h"

namespace tessik::platform {
namespace {

using namespace std::chrono_literals;

class X11ClipboardServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* program : {"/usr/bin/python3", "/usr/bin/xclip"})
      if (::access(program, X_OK) != 0) GTEST_SKIP() << program << " is not installed";
    if (server.display().empty()) GTEST_SKIP() << "Xvfb could not be started";
    other = std::make_unique<test::ClipboardWindow>(session(), "Other");
    ASSERT_TRUE(other->ready());
    clipboard = std::make_unique<X11Clipboard>(X11ClipboardOptions{.display = server.display()});
  }

  std::map<std::string, std::string> session() const { return {{"DISPLAY", server.display()}}; }

  std::optional<std::string> text() {
    auto read = clipboard->read_text(Selection::Clipboard, 5s);
    EXPECT_TRUE(read.ok());
    return read ? *read : std::nullopt;
  }

  // xclip takes the clipboard with this text (in this target) and keeps it
  // until it ends.
  test::Child xclip_writes(const std::string& text, const std::string& target = "UTF8_STRING") {
    const auto file = dir.path() / "xclip-input";
    std::ofstream(file, std::ios::binary) << text;
    return test::Child({"/usr/bin/xclip", "-quiet", "-selection", "clipboard", "-t", target, file.string()},
                       session());
  }

  Window owner_window() {
    auto x = x11::Connection::open({server.display(), 1.0});
    return x ? XGetSelectionOwner(x->display(), x->atom("CLIPBOARD")) : None;
  }

  test::XServer server{"640x480x24"};
  test::TempDir dir;
  std::unique_ptr<test::ClipboardWindow> other;
  std::unique_ptr<X11Clipboard> clipboard;
};

TEST_F(X11ClipboardServiceTest, OffersTextThatAnotherClientReads) {
  EXPECT_EQ(text(), std::nullopt);  // a new display: nobody owns it
  const std::uint64_t changes = clipboard->change_count();

  const std::string written = "h\u00e9llo w\u00f6rld \u2713";
  auto offer = clipboard->write_text(written);
  ASSERT_TRUE(offer.ok());
  EXPECT_TRUE(clipboard->holds(*offer));
  for (const char* target : {"UTF8_STRING", "text/plain;charset=utf-8", "TEXT"})
    EXPECT_EQ(other->read(target), written) << target;
  EXPECT_EQ(other->read("STRING"), "h\xe9llo w\xf6rld ?");
  EXPECT_EQ(other->read("image/png"), std::nullopt);
  EXPECT_EQ(text(), written);

  // Another program takes it: ours is gone, the change is counted.
  ASSERT_TRUE(other->own({{"UTF8_STRING", "theirs"}}));
  EXPECT_FALSE(clipboard->holds(*offer));
  EXPECT_EQ(clipboard->change_count(), changes + 2);
  EXPECT_EQ(text(), "theirs");

  // Latin-1 only is read back as UTF-8; a picture only is no text.
  ASSERT_TRUE(other->own({{"STRING", "caf\xe9"}}));
  EXPECT_EQ(text(), "caf\u00e9");
  ASSERT_TRUE(other->own({{"image/png", "\x89PNG"}}));
  EXPECT_EQ(text(), std::nullopt);
}

TEST_F(X11ClipboardServiceTest, SnapshotKeepsEveryTargetAndPutsItBack) {
  // The large one comes in pieces (INCR) from GTK.
  std::string large(300'000, '\0');
  for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i * 7);
  const std::map<std::string, std::string> targets{{"UTF8_STRING", "caption"},
                                                   {"image/png", std::string("\x89PNG\r\n\x1a\n\0\xff", 10)},
                                                   {"application/x-tessik-large", large}};
  ASSERT_TRUE(other->own(targets));
  auto snapshot = clipboard->snapshot();
  ASSERT_TRUE(snapshot.ok());
  std::map<std::string, std::string> kept;
  for (const auto& format : snapshot->formats) kept[format.target] = format.data;
  EXPECT_EQ(kept, targets);

  auto offer = clipboard->write_text("dictated");
  ASSERT_TRUE(offer.ok());
  EXPECT_EQ(other->read("UTF8_STRING"), "dictated");
  auto restored = clipboard->restore(*snapshot, *offer);
  ASSERT_TRUE(restored.ok());
  EXPECT_TRUE(*restored);
  for (const auto& [target, bytes] : targets) EXPECT_EQ(other->read(target), bytes) << target;
  EXPECT_EQ(other->read("text/plain;charset=utf-8"), std::nullopt);  // not among the snapshot's

  // Over an offer that is no longer held, nothing is put back.
  auto stale = clipboard->restore(ClipboardSnapshot{}, *offer);
  ASSERT_TRUE(stale.ok());
  EXPECT_FALSE(*stale);
  EXPECT_EQ(other->read("UTF8_STRING"), "caption");
}

// A clipboard that cannot be copied in full, each owner in its own way: the
// snapshot says so, and reading it takes nothing from its owner.
TEST_F(X11ClipboardServiceTest, SnapshotSaysWhatItCouldNotRead) {
  using Kind = test::HostileClipboardOwner::Kind;
  const X11ClipboardOptions options{.display = server.display(),
                                    .format_time_limit = 300ms,
                                    .snapshot_time_limit = 1500ms,
                                    .format_size_cap = 1u << 20};
  const std::string picture(2u << 20, 'p');
  const std::map<std::string, std::string> text{{"UTF8_STRING", "before"}};
  const std::map<std::string, std::string> text_and_picture{{"UTF8_STRING", "before"}, {"image/png", picture}};
  // Under the cap, in pieces.
  const std::map<std::string, std::string> text_and_thumbnail{{"UTF8_STRING", "before"},
                                                              {"image/png", std::string(512u << 10, 't')}};
  const struct {
    const char* name;
    Kind kind;
    std::map<std::string, std::string> targets;
    std::string left_out;
  } cases[] = {
      {"slow", Kind::Slow, text, "the clipboard's owner did not give the list of its formats within 300 ms"},
      {"silent", Kind::Silent, text, "the clipboard's owner did not give the list of its formats within 300 ms"},
      {"over the cap", Kind::Honest, text_and_picture, "image/png is larger than 1 MiB"},
      {"pieces that never end", Kind::EndlessPieces, text_and_thumbnail, "image/png is larger than 1 MiB"},
      {"gone mid-transfer", Kind::GoneMidTransfer, text_and_thumbnail,
       "the clipboard's owner did not give image/png within 300 ms"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    X11Clipboard reading(options);
    test::HostileClipboardOwner hostile(server.display(), c.kind, c.targets, 600ms);
    ASSERT_TRUE(hostile.owns());
    auto snapshot = reading.snapshot();
    ASSERT_TRUE(snapshot.ok());
    EXPECT_FALSE(snapshot->complete());
    EXPECT_EQ(snapshot->left_out, c.left_out);
    if (c.kind != Kind::GoneMidTransfer) {
      EXPECT_EQ(reading.owner_pid(Selection::Clipboard), std::nullopt);
      EXPECT_EQ(owner_window(), hostile.window());
    }
  }
  // An answer in time after all: the whole of it.
  X11Clipboard patient(X11ClipboardOptions{.display = server.display(), .format_time_limit = 2s});
  test::HostileClipboardOwner slow(server.display(), Kind::Slow, text_and_thumbnail, 100ms);
  auto snapshot = patient.snapshot();
  ASSERT_TRUE(snapshot.ok());
  EXPECT_TRUE(snapshot->complete()) << snapshot->left_out;
  EXPECT_EQ(snapshot->formats.size(), 2u);
}

// A format larger than one request to the server can carry comes and goes
// in pieces, and is put back whole.
TEST_F(X11ClipboardServiceTest, ALargeFormatIsKeptAndOfferedAgainWhole) {
  std::string large(20u << 20, '\0');
  for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>((i * 31) ^ (i >> 13));
  test::HostileClipboardOwner owner(server.display(), test::HostileClipboardOwner::Kind::Honest,
                                    {{"UTF8_STRING", "caption"}, {"image/png", large}});
  ASSERT_TRUE(owner.owns());
  auto snapshot = clipboard->snapshot();
  ASSERT_TRUE(snapshot.ok());
  ASSERT_TRUE(snapshot->complete()) << snapshot->left_out;
  ASSERT_EQ(snapshot->formats.size(), 2u);
  EXPECT_TRUE(snapshot->formats[1].data == large);

  auto offer = clipboard->write_text("dictated");
  ASSERT_TRUE(offer.ok());
  ASSERT_TRUE(clipboard->restore(*snapshot, *offer).ok());
  // xclip reads it as any other program would.
  const auto file = dir.path() / "read-back";
  const std::string command =
      "DISPLAY=" + server.display() + " /usr/bin/xclip -o -selection clipboard -t image/png > " + file.string();
  ASSERT_EQ(std::system(command.c_str()), 0);
  std::ifstream in(file, std::ios::binary);
  const std::string read_back((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(read_back.size(), large.size());
  EXPECT_TRUE(read_back == large);
}

// A format over the cap that comes in pieces is still taken to its end and
// thrown away: its owner is left as after any transfer, and goes on
// answering. (xclip, left in the middle of one, ended or stopped answering.)
TEST_F(X11ClipboardServiceTest, AFormatOverTheCapLeavesItsOwnerAnswering) {
  std::string large(4u << 20, '\0');  // more than one request carries: xclip sends it in pieces
  for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>((i * 29) ^ (i >> 11));
  const Window before = owner_window();
  auto writer = xclip_writes(large, "application/x-tessik-large");
  ASSERT_TRUE(test::eventually([&] { return owner_window() != before; }));

  X11Clipboard capped(X11ClipboardOptions{.display = server.display(), .format_size_cap = 1u << 20});
  auto snapshot = capped.snapshot();
  ASSERT_TRUE(snapshot.ok());
  EXPECT_EQ(snapshot->left_out, "application/x-tessik-large is larger than 1 MiB");

  // xclip still holds the clipboard and gives the whole of it.
  X11Clipboard patient(X11ClipboardOptions{.display = server.display(), .format_time_limit = std::chrono::seconds(5)});
  auto again = patient.snapshot();
  ASSERT_TRUE(again.ok());
  ASSERT_TRUE(again->complete()) << again->left_out;
  ASSERT_EQ(again->formats.size(), 1u);
  EXPECT_TRUE(again->formats[0].data == large);
}

TEST_F(X11ClipboardServiceTest, AnotherWriterDuringAPasteKeepsItsText) {
  ASSERT_TRUE(other->own({{"UTF8_STRING", "before"}}));
  auto snapshot = clipboard->snapshot();
  ASSERT_TRUE(snapshot.ok());
  auto offer = clipboard->write_text("dictated");
  ASSERT_TRUE(offer.ok());
  auto writer = xclip_writes("from xclip");
  ASSERT_TRUE(test::eventually([&] { return !clipboard->holds(*offer); }));
  auto restored = clipboard->restore(*snapshot, *offer);
  ASSERT_TRUE(restored.ok());
  EXPECT_FALSE(*restored);
  EXPECT_EQ(text(), "from xclip");
}

TEST_F(X11ClipboardServiceTest, AnEmptyClipboardStaysEmpty) {
  auto snapshot = clipboard->snapshot();
  ASSERT_TRUE(snapshot.ok());
  EXPECT_TRUE(snapshot->empty());
  auto offer = clipboard->write_text("dictated");
  ASSERT_TRUE(offer.ok());
  EXPECT_EQ(text(), "dictated");
  auto restored = clipboard->restore(*snapshot, *offer);
  ASSERT_TRUE(restored.ok());
  EXPECT_TRUE(*restored);
  EXPECT_FALSE(clipboard->holds(*offer));
  EXPECT_EQ(text(), std::nullopt);
  EXPECT_EQ(other->read("UTF8_STRING"), std::nullopt);
  EXPECT_EQ(other->read("TARGETS"), std::nullopt);
}

TEST_F(X11ClipboardServiceTest, PrimaryNamesTheProcessThatSelected) {
  EXPECT_EQ(clipboard->owner_pid(Selection::Primary), std::nullopt);
  ASSERT_TRUE(other->select("picked words"));
  EXPECT_TRUE(test::eventually([&] { return clipboard->owner_pid(Selection::Primary) == other->pid(); }))
      << "owner pid " << clipboard->owner_pid(Selection::Primary).value_or(-1) << ", expected " << other->pid();
  auto primary = clipboard->read_text(Selection::Primary, 5s);
  ASSERT_TRUE(primary.ok());
  EXPECT_EQ(*primary, "picked words");
  // Our own clipboard window names no process.
  ASSERT_TRUE(clipboard->write_text("x").ok());
  EXPECT_EQ(clipboard->owner_pid(Selection::Clipboard), std::nullopt);
}

TEST(X11ClipboardWithoutDisplay, SaysTheDisplayCannotBeOpened) {
  X11Clipboard clipboard({.display = ":9999"});
  auto read = clipboard.read_text(Selection::Clipboard, 1s);
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.failure().failure, ClipboardFailure::NoDisplay);
  EXPECT_EQ(read.failure().detail, "cannot open the X display :9999");
  EXPECT_EQ(clipboard.write_text("x").failure().failure, ClipboardFailure::NoDisplay);
  EXPECT_FALSE(clipboard.holds(1));
}

}  // namespace
}  // namespace tessik::platform
