import { act, cleanup, fireEvent, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { Setup } from "../src/main/ui/Setup";
import { PermissionsSection, VoiceSection } from "../src/main/ui/settings/Settings";
import type { SpeechModel } from "../src/shared/coreRecords";
import { FakeCore } from "../test-support/fakeCore";
import { showOnMainPage } from "../test-support/mainScreen";
import { voiceStatus } from "../test-support/voiceStatus";
import { computerStatus } from "../test-support/coreStatus";

let core: FakeCore;

beforeEach(() => {
  core = new FakeCore().reply("tool_policy_get", { rules: {}, killSwitch: false });
  window.__TESSIK_SHELL__ = core.shell("main");
});

afterEach(() => {
  cleanup();
  delete window.__TESSIK_SHELL__;
});

const folder = "/home/ada/.local/share/com.tessik.desktop/models";

function models(list: SpeechModel[]) {
  const missing = list.filter((m) => !m.installed);
  return {
    ...voiceStatus({}, "idle"),
    modelsReady: missing.length === 0,
    totalModelBytes: list.reduce((sum, m) => sum + m.bytes, 0),
    installedModelBytes: list.filter((m) => m.installed).reduce((sum, m) => sum + m.bytes, 0),
    models: list,
    modelsFolder: folder,
    downloadRefusal: missing.some((m) => !m.canDownload) ? "This build cannot download the speech models." : null,
  };
}

const vad = { id: "silero-vad", folder: "silero-vad", bytes: 643_854 };
const whisper = { id: "whisper-small.en", folder: "whisper-small.en", bytes: 300_000_000 };
const kokoro = { id: "kokoro", folder: "kokoro-int8-multi-lang-v1_0", bytes: 130_000_000 };

async function shown(page: React.ReactNode) {
  await showOnMainPage(page);
  await act(() => core.delivered());
}

const voiceRow = () => screen.getByRole("heading", { name: "Voice models" }).closest("li") as HTMLElement;

describe("setting up voice", () => {
  it("says which models this build cannot download and where to put them, with no download to press", async () => {
    core.reply(
      "voice_status",
      models([
        { ...vad, installed: true, canDownload: false },
        { ...whisper, installed: false, canDownload: false },
        { ...kokoro, installed: false, canDownload: false },
      ]),
    );
    await shown(<Setup onDone={() => undefined} />);
    const row = within(voiceRow());
    expect(row.getByText(/cannot download the speech models whisper-small.en and kokoro/)).toBeTruthy();
    expect(row.getByText(/see the README's Speech models section/)).toBeTruthy();
    expect(row.getByRole("figure", { name: "Models folder" }).textContent).toContain(folder);
    const folders = row.getAllByText(/\/$/, { selector: "code" }).map((code) => code.textContent);
    expect(folders).toEqual(["whisper-small.en/", "kokoro-int8-multi-lang-v1_0/"]);
    expect(row.queryByRole("button", { name: /Download|Retry/ })).toBeNull();

    // Installed by hand: checking again reads the voice status anew.
    const before = core.callsOf("voice_status").length;
    await act(async () => {
      fireEvent.click(row.getByRole("button", { name: "Check again" }));
      await core.whenCalled("voice_status", before + 1);
    });
  });

  it("offers the download where this build can check every missing model", async () => {
    core.reply(
      "voice_status",
      models([
        { ...vad, installed: true, canDownload: true },
        { ...whisper, installed: false, canDownload: true },
      ]),
    );
    await shown(<Setup onDone={() => undefined} />);
    expect(within(voiceRow()).getByText(/\(629 KB already installed, 286 MB to download\)\. They stay on this computer\./)).toBeTruthy();
    expect(within(voiceRow()).getByRole("button", { name: "Download 286 MB" })).toBeTruthy();
    expect(screen.queryByTestId("models-by-hand")).toBeNull();
  });

  it("offers the same download in Settings > Voice", async () => {
    core
      .reply("voice_status", models([{ ...whisper, installed: false, canDownload: true }]))
      .reply("voice_download_models", null);
    await shown(<VoiceSection />);
    const section = within(screen.getByRole("region", { name: "Speech models" }));
    await act(async () => {
      section.getByRole("button", { name: "Download 286 MB" }).click();
      await core.whenCalled("voice_download_models");
    });
  });

  it("shows the download's progress; a failed one gives its sentence, the retry and the way by hand", async () => {
    core.reply(
      "voice_status",
      models([
        { ...vad, installed: false, canDownload: true },
        { ...whisper, installed: false, canDownload: true },
      ]),
    );
    let settle: (failure: string | null) => void = () => undefined;
    core.handle(
      "voice_download_models",
      () =>
        new Promise((resolve, reject) => {
          settle = (failure) => (failure ? reject(failure) : resolve(null));
        }),
    );
    await shown(<Setup onDone={() => undefined} />);
    const row = within(voiceRow());
    await act(async () => {
      fireEvent.click(row.getByRole("button", { name: "Download 287 MB" }));
      await core.whenCalled("voice_download_models");
    });
    // Nothing to press twice while it runs, before and after the first bytes.
    expect(row.getByText("Starting the download…")).toBeTruthy();
    expect(row.queryByRole("button", { name: /Download|Retry/ })).toBeNull();
    core.emit("voice:models", { model: "silero-vad", downloadedBytes: 643_854, totalBytes: 643_854, done: true });
    core.emit("voice:models", { model: "whisper-small.en", downloadedBytes: 150_000_000, totalBytes: 300_000_000, done: false });
    await act(() => core.delivered());
    expect(row.getByText("Downloading the speech recognition model (Whisper small.en)…")).toBeTruthy();
    expect(row.getByText("143 MB of 286 MB (50%)")).toBeTruthy();
    expect(row.queryByRole("button", { name: /Download|Retry/ })).toBeNull();

    // The connection drops: the core announces the failure, then the command fails with it.
    const message = "whisper-small.en: download interrupted: Connection reset by peer";
    core.emit("voice:error", { message, code: "download_failed" });
    await act(async () => {
      await core.delivered();
      settle(message);
      await core.whenCalled("voice_status", 3);
    });
    expect(row.getByRole("alert").textContent).toBe(
      "The download of the speech recognition model (Whisper small.en) failed: the connection to the download server broke off. Check your connection, then try again.",
    );
    expect(row.queryByRole("progressbar")).toBeNull();
    const byHand = within(row.getByTestId("models-by-hand"));
    expect(byHand.getByText(/install the models by hand instead/)).toBeTruthy();
    expect(byHand.getAllByText(/\/$/, { selector: "code" }).map((code) => code.textContent)).toEqual([
      "silero-vad/",
      "whisper-small.en/",
    ]);
    expect(byHand.getByRole("figure", { name: "Models folder" }).textContent).toContain(folder);

    await act(async () => {
      fireEvent.click(row.getByRole("button", { name: "Retry download" }));
      await core.whenCalled("voice_download_models", 2);
    });
    expect(row.queryByRole("alert")).toBeNull();
    await act(async () => {
      settle(null);
      await core.whenCalled("voice_status", 4);
    });
    expect(row.getByRole("button", { name: "Download 287 MB" })).toBeTruthy();
  });

  // [the core's code, its sentence after the model's id, what the row says,
  // whether the way by hand is shown]
  const failedFetch = "The download of the speech recognition model (Whisper small.en) failed: ";
  it.each([
    [
      "download_failed",
      "download failed: Host not found (authoritative)",
      `${failedFetch}the download server's name does not resolve. Check that this computer is online and can look up names (DNS), then try again.`,
      true,
    ],
    [
      "download_failed",
      "download failed: Connection refused",
      `${failedFetch}the download server refused the connection. A firewall or proxy may be in the way; try again later.`,
      true,
    ],
    [
      "download_failed",
      "download failed: connecting timed out",
      `${failedFetch}the download server did not answer in time. Check your connection, then try again.`,
      true,
    ],
    [
      "download_failed",
      "download stalled for 60 seconds",
      `${failedFetch}nothing arrived for 60 seconds. Check your connection, then try again.`,
      true,
    ],
    [
      "download_failed",
      "download failed: HTTP status 404",
      `${failedFetch}the download server answered with HTTP status 404. Try again later.`,
      true,
    ],
    [
      "download_failed",
      "archive is missing small.en-tokens.txt",
      "The download of the speech recognition model (Whisper small.en) failed (archive is missing small.en-tokens.txt). Check your connection and try again.",
      true,
    ],
    ["checksum_mismatch", "checksum mismatch: expected 00, got 11", "A downloaded file was corrupt (checksum mismatch). Retrying downloads it again.", false],
    ["disk_full", "cannot write x: No space left on device", "There is not enough free disk space for the voice models. Free some space, then retry.", false],
    [null, null, "models are already downloading", false],
  ])("names a failed download by its code %s and its cause: %s", async (code, cause, sentence, byHand) => {
    core.reply("voice_status", models([{ ...whisper, installed: false, canDownload: true }]));
    const message = code ? `whisper-small.en: ${cause}` : sentence;
    core.handle("voice_download_models", () => {
      if (code) core.emit("voice:error", { message, code });
      throw message;
    });
    await shown(<Setup onDone={() => undefined} />);
    const row = within(voiceRow());
    await act(async () => {
      fireEvent.click(row.getByRole("button", { name: "Download 286 MB" }));
      await core.whenCalled("voice_download_models");
      await core.delivered();
    });
    expect(row.getByRole("alert").textContent).toBe(sentence);
    expect(row.getByRole("button", { name: "Retry download" })).toBeTruthy();
    expect(row.queryByTestId("models-by-hand") !== null).toBe(byHand);
  });
});

describe("permissions in setup and in Settings", () => {
  const states = [
    { kind: "accessibility", state: "granted", detail: null, place: null },
    {
      kind: "microphone",
      state: "denied",
      detail: "The sound server refuses to record for this user: check its settings and your desktop's sound settings",
      place: "Settings > Sound",
    },
  ];

  // Setup and Settings side by side, with the voice engine calling the
  // microphone granted whatever the core's permissions say: the microphone's
  // row of each.
  async function microphoneRows(permissions: unknown[]) {
    core.reply("voice_status", { ...voiceStatus({}, "idle"), micPermission: "granted" }).reply("permissions_status", permissions);
    await shown(
      <>
        <Setup onDone={() => undefined} />
        <PermissionsSection />
      </>,
    );
    return {
      setupRow: within(screen.getByRole("heading", { name: "Microphone" }).closest("li") as HTMLElement),
      settingsRow: within(screen.getAllByRole("listitem").find((li) => li.textContent?.startsWith("microphone")) as HTMLElement),
    };
  }

  it("show the microphone in the same state, and asking opens the desktop's place and says what to do", async () => {
    core.reply("permissions_request", {
      ...states[1],
      opened: "Settings > Sound",
      hint: "Choose your microphone as the input device there; Tessik records from the sound server's default input.",
    });
    const { setupRow, settingsRow } = await microphoneRows(states);
    expect(setupRow.getByText("Needs action")).toBeTruthy();
    expect(setupRow.getByText(/^Access was denied\. The sound server refuses/)).toBeTruthy();
    expect(settingsRow.getByText(/The sound server refuses/)).toBeTruthy();
    expect(settingsRow.queryByText("Granted")).toBeNull();

    await act(async () => {
      fireEvent.click(setupRow.getByRole("button", { name: "Open Settings > Sound" }));
      await core.whenCalled("permissions_request");
    });
    expect(core.callsOf("permissions_request")).toEqual([{ kind: "microphone" }]);
    expect(
      setupRow.getByText(
        "Opened Settings > Sound. Choose your microphone as the input device there; Tessik records from the sound server's default input.",
      ),
    ).toBeTruthy();
  });

  it("say that there is no microphone, in setup and in Settings, though the voice engine calls it granted", async () => {
    const none = "No microphone is available: connect one, or choose it as the input in your sound settings.";
    const { setupRow, settingsRow } = await microphoneRows([
      { kind: "microphone", state: "undetermined", detail: none, place: "Settings > Sound" },
    ]);
    expect(setupRow.getByText("Needs action")).toBeTruthy();
    expect(setupRow.getByText(none)).toBeTruthy();
    expect(setupRow.queryByText("Access granted.")).toBeNull();
    expect(setupRow.getByRole("button", { name: "Open Settings > Sound" })).toBeTruthy();
    expect(settingsRow.getByText(none)).toBeTruthy();
    expect(settingsRow.queryByText("Granted")).toBeNull();
  });

  it("keep the reason the microphone is missing when asking finds nothing to allow", async () => {
    const cause = "No sound server answers: start PulseAudio (or PipeWire's PulseAudio server), then try again.";
    const missing = { kind: "microphone", state: "undetermined", detail: cause, place: null };
    core.reply("permissions_request", {
      ...missing,
      opened: null,
      hint: "Nothing to allow: Linux asks no permission for the microphone; Tessik records from the sound server's default input, chosen in your desktop's sound settings.",
    });
    const { setupRow, settingsRow } = await microphoneRows([missing]);
    for (const [row, name] of [
      [setupRow, "Allow microphone"],
      [settingsRow, "Allow"],
    ] as const)
      await act(async () => {
        fireEvent.click(row.getByRole("button", { name }));
        await core.whenCalled("permissions_request");
      });
    for (const row of [setupRow, settingsRow]) {
      expect(row.getByText(cause)).toBeTruthy();
      expect(row.queryByText(/^Nothing to allow/)).toBeNull();
    }
  });

  it("offer no button for a permission that only tools that cannot work here need", async () => {
    const scripted = "needs /usr/bin/osascript, which only macOS has";
    const unavailableTools = Object.fromEntries(
      ["run_applescript", "run_jxa", "calendar_list_events", "calendar_create_event", "reminders_create", "notes_create", "mail_send", "messages_send"].map((t) => [t, scripted]),
    );
    core.reply("status", computerStatus({ unavailableTools })).reply("permissions_status", [
      { kind: "automation", state: "undetermined", detail: null, place: null },
      { kind: "calendars", state: "undetermined", detail: "EventKit is not available", place: null },
      { kind: "reminders", state: "undetermined", detail: "EventKit is not available", place: null },
      { kind: "screen_recording", state: "denied", detail: null, place: null },
    ]);
    await shown(<PermissionsSection />);
    await act(async () => {
      await core.whenCalled("permissions_status");
    });
    const row = (kind: string) => within(screen.getAllByRole("listitem").find((li) => li.textContent?.startsWith(kind)) as HTMLElement);
    for (const kind of ["automation", "calendars", "reminders"]) {
      expect(row(kind).queryByRole("button"), kind).toBeNull();
      expect(row(kind).getByText("Not available on this computer")).toBeTruthy();
    }
    expect(row("screen recording").getByRole("button")).toBeTruthy();
  });

  it("a permission without a place answers what the person can do", async () => {
    core.reply("permissions_status", [{ kind: "automation", state: "undetermined", detail: null, place: null }]).reply(
      "permissions_request",
      {
        kind: "automation",
        state: "undetermined",
        detail: null,
        place: null,
        opened: null,
        hint: "Nothing to allow: Linux has no Apple events, so the tools that script macOS applications cannot work on this computer.",
      },
    );
    await shown(<PermissionsSection />);
    const row = within(screen.getAllByRole("listitem").find((li) => li.textContent?.startsWith("automation")) as HTMLElement);
    await act(async () => {
      fireEvent.click(row.getByRole("button", { name: "Allow" }));
      await core.whenCalled("permissions_request");
    });
    expect(row.getByRole("status").textContent).toBe(
      "Nothing to allow: Linux has no Apple events, so the tools that script macOS applications cannot work on this computer.",
    );
  });
});
