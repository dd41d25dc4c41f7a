// How this computer words the texts a person reads. The pages' own texts,
// and the core's sentences that reach a person through them, name macOS
// things (the Mac, the Command key, System Settings, the Keychain); each is
// said here the way it is true on Linux with X11, in one table, applied
// where a text is shown: `forPerson(text)`.
//
// The desktop application has the same table for its own texts
// (desktop/words/words.cpp): every row there is a row here, in the same
// order, so a sentence of the core reads the same wherever it is shown and
// passing it through both changes nothing. The rows only here are the
// pages' own sentences.
//
// Texts that programs read never pass through here: command and event
// names, JSON keys, storage keys, wire formats, and the replies tools give
// the cloud or a model keep their own wording.

// The speech models by what they do, as a person knows them; the core
// names them by their ids.
export const speechModelNames: Readonly<Record<string, string>> = {
  "silero-vad": "the voice-activity model (Silero)",
  "whisper-base.en": "the speech recognition model (Whisper base.en)",
  "whisper-small.en": "the speech recognition model (Whisper small.en)",
  "whisper-base": "the speech recognition model (Whisper base)",
  "whisper-small": "the speech recognition model (Whisper small)",
  "whisper-turbo": "the speech recognition model (Whisper turbo)",
  "kokoro-int8-multi-lang-v1_0": "the voice model (Kokoro)",
};

// A speech model's name for a person; its id for one this build does not know.
export const speechModelName = (id: string): string => speechModelNames[id] ?? id;

export type Replacement = { readonly from: string; readonly to: string };

const row = (from: string, to: string): Replacement => ({ from, to });

// Tried in this order at each position of a text: whole sentences first,
// then phrases, then single words and key glyphs; a longer phrase comes
// before any shorter one it contains.
export const wordsTable: readonly Replacement[] = [
  // The privacy permissions: where macOS names a settings pane, what a
  // person can do here instead.
  row(
    "not granted; enable in System Settings > Privacy & Security > Accessibility",
    "the accessibility bus does not answer: install the package at-spi2-core, then sign out and back in",
  ),
  row(
    "not granted; enable in System Settings > Privacy & Security > Screen Recording",
    "the screen cannot be read: start Tessik in an X11 session (Wayland is not supported)",
  ),
  row(
    "not granted; enable in System Settings > Privacy & Security > Microphone",
    "the sound server refuses to record for this user: check its settings and your desktop's sound settings",
  ),
  row(
    "Allow it in System Settings > Privacy & Security > Microphone.",
    "Allow it in your desktop's sound settings and make sure the sound server accepts this user.",
  ),
  row(
    "Allow Tessik in System Settings > Privacy & Security > Microphone",
    "Make sure the sound server lets Tessik record (see your desktop's sound settings)",
  ),
  row(
    "Teach me needs Screen Recording. Grant it to Tessik in System Settings > Privacy & Security, then try again.",
    "Teach me needs to read the screen, and it cannot here: start Tessik in an X11 session (Wayland is not supported), then try again.",
  ),
  row(
    "No microphone is available.",
    "No microphone is available: connect one, or choose it as the input in your sound settings.",
  ),
  row(
    "microphone error: The requested audio host is not available. The subsystem or daemon may not be installed or running.",
    "No sound server answers: start PulseAudio (or PipeWire's PulseAudio server), then try again.",
  ),
  // A speech model the voice engine or dictation needs and does not have:
  // which one, and where it is downloaded.
  ...Object.entries(speechModelNames).map(([id, name]) =>
    row(`model ${id} is not downloaded`, `${name} is not downloaded yet: download it in Settings > Voice`),
  ),
  row("denied in System Settings > Privacy & Security", "denied in your desktop's privacy settings"),
  row("System Settings > Privacy & Security", "your desktop's privacy settings"),
  row("System Settings", "your desktop's settings"),
  row(
    "EventKit is not available",
    "this computer has no macOS calendar store (EventKit): nothing to allow here, and the calendar and reminder tools cannot work on Linux",
  ),
  // The pages' sentences that only a Mac makes true.
  row("Resume them from the tray or in Tessik.", "Resume them in Tessik."),
  row("Open Screen Recording settings", "How to allow screen capture"),
  row(
    "Replies then need microphone access, macOS shows the microphone in use while the assistant speaks (and about 5 seconds after), and other apps' sound may be lowered.",
    "Replies then need microphone access, and your desktop may show the microphone in use while the assistant speaks.",
  ),
  row("Uses Control, Alt (Option), Shift or Super (Command) plus a key.", "Uses Control, Alt, Shift or Super plus a key."),
  row("the first dictation asks for the microphone", "the microphone is the sound server's default input"),
  // The computer itself.
  // The assistant panel's narrow quick action.
  row("Pause Mac actions", "Pause actions"),
  row("every Mac action", "every action on this computer"),
  row("Mac actions", "actions on this computer"),
  row("the Mac app", "the desktop app"),
  row("this Mac", "this computer"),
  row("This Mac", "This computer"),
  row("your Mac", "your computer"),
  row("my Mac", "my computer"),
  row("My Mac", "My computer"),
  row("the Mac", "this computer"),
  row("macOS permissions", "permissions"),
  row("macOS permission", "permission"),
  row("the menu bar", "the tray"),
  // Where secrets are kept.
  row("macOS Keychain", "keyring"),
  row("Keychain", "keyring"),
  // Keys: Command is Control here.
  row("⌘⇧Space", "Ctrl+Shift+Space"),
  row("⌘⇧Esc", "Ctrl+Shift+Escape"),
  row("⌃⌥Space", "Ctrl+Alt+Space"),
  row("press Command", "press Ctrl"),
  row("⌘", "Ctrl+"),
  row("⇧", "Shift+"),
  // The element roles a tool names in its sentences (its reply to the model
  // keeps the role's own name).
  ...Object.entries({
    AXApplication: "application",
    AXWindow: "window",
    AXSheet: "alert",
    AXMenuButton: "menu button",
    AXButton: "button",
    AXCheckBox: "check box",
    AXRadioButton: "radio button",
    AXComboBox: "combo box",
    AXSecureTextField: "password field",
    AXTextField: "text field",
    AXTextArea: "text area",
    AXIncrementor: "spin button",
    AXStaticText: "text",
    AXHeading: "heading",
    AXLink: "link",
    AXImage: "image",
    AXMenuBar: "menubar",
    AXMenuItem: "menu item",
    AXMenu: "menu",
    AXToolbar: "toolbar",
    AXTabGroup: "tab list",
    AXList: "list",
    AXTable: "table",
    AXOutline: "tree",
    AXRow: "row",
    AXCell: "cell",
    AXScrollBar: "scroll bar",
    AXScrollArea: "scroll area",
    AXSlider: "slider",
    AXProgressIndicator: "progress bar",
    AXLevelIndicator: "level bar",
    AXSplitter: "separator",
    AXSplitGroup: "split pane",
    AXGroup: "group",
    AXWebArea: "web page",
    AXHelpTag: "tooltip",
    AXUnknown: "element",
  }).map(([role, words]) => row(role, words)),
];

const wordChar = /[A-Za-z0-9_]/;
const escaped = (text: string) => text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");

// One alternation in table order: at each position the first row that
// matches wins, as in the desktop's table. A phrase that begins or ends
// with a letter matches only as whole words: "the Mac" is not the start of
// "the Machine".
const pattern = new RegExp(
  wordsTable
    .map(({ from }) => {
      const head = wordChar.test(from[0]) ? "(?<![A-Za-z0-9_])" : "";
      const tail = wordChar.test(from[from.length - 1]) ? "(?![A-Za-z0-9_])" : "";
      return `${head}${escaped(from)}${tail}`;
    })
    .join("|"),
  "g",
);
const replacements = new Map(wordsTable.map(({ from, to }) => [from, to]));

// Whether a sentence begins at `at`: nothing but blanks before it, or blanks
// after a full stop, question mark or exclamation mark.
function startsSentence(text: string, at: number): boolean {
  let i = at - 1;
  while (i >= 0 && " \n\t".includes(text[i])) i--;
  return i < 0 || (i < at - 1 && ".!?".includes(text[i]));
}

// The text as a person on this computer should read it. A replacement that
// begins a sentence begins with a capital letter ("Mac actions are paused."
// becomes "Actions on this computer are paused.").
export function forPerson(text: string): string {
  return text.replace(pattern, (found: string, at: number) => {
    const to = replacements.get(found) ?? found;
    return startsSentence(text, at) ? to.charAt(0).toUpperCase() + to.slice(1) : to;
  });
}
