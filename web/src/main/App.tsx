// The main window's root: boots the session, then shows one screen at a
// time (sign-in, workspace picker, first-run setup, home or settings).

import { lazy, Suspense, useCallback, useEffect, useRef, useState } from "react";
import { coreCommands, isMissingCommand, onPayload, type Unlisten } from "../shared/bridge";
import { keychainSessionStore, SessionManager } from "./cloud/sessionManager";
import { parseStoredSession, type WebSession } from "./cloud/session";
import { errorText } from "../shared/bridge";
import type { MainController } from "./controller/mainController";
import { openChatEvent, openSettingsEvent } from "./controller/panelCommands";
import { startPanelMirror } from "./controller/panelMirror";
import { startDictationService } from "./dictation/service";
import { useControllerState } from "./ui/controllerContext";
import { Home, type SettingsFocus } from "./ui/Home";
import { Loading } from "./ui/Loading";
import { SignIn } from "./ui/SignIn";
import { Setup } from "./ui/Setup";
import { StartProblems } from "./ui/StartProblems";
import { WorkspacePicker } from "./ui/WorkspacePicker";

const Settings = lazy(() => import("./ui/settings/Settings"));

export type Screen = "boot" | "problems" | "signin" | "workspace" | "setup" | "home" | "settings";

// A stored session that expired and cannot be renewed counts as none. A
// keyring that cannot be read is no answer: it throws the sentence to show,
// so that a person who is signed in is not asked to sign in as if new.
export async function loadSession(now = Date.now()): Promise<WebSession | null> {
  let stored: string | null;
  try {
    stored = await coreCommands.sessionLoad();
  } catch (failure) {
    if (isMissingCommand(failure)) return null;
    throw new Error(`Tessik could not read your sign-in from the keyring (${errorText(failure)}).`);
  }
  const session = parseStoredSession(stored);
  if (!session) return null;
  if (now >= session.expiresAt * 1000 && session.refreshToken === "") return null;
  return session;
}

export function App({ controller }: { controller: MainController }) {
  const state = useControllerState();
  const [screen, setScreen] = useState<Screen>("boot");
  // What the settings screen brings into view when it opens.
  const [settingsFocus, setSettingsFocus] = useState<SettingsFocus | null>(null);
  const [manager, setManager] = useState<SessionManager | null>(null);
  // Counts the panel's requests to show the conversation.
  const [reviews, setReviews] = useState(0);
  // What kept the start from going on as it was left, and going on anyway.
  const [problems, setProblems] = useState<string[]>([]);
  const goOn = useRef(() => {});
  const screenRef = useRef(screen);
  screenRef.current = screen;

  // A voice error belongs to the screen where it happened.
  useEffect(() => {
    controller.voice.clearError();
  }, [controller, screen]);

  const openSettings = useCallback((focus: SettingsFocus | null = null) => {
    setSettingsFocus(focus);
    setScreen("settings");
  }, []);

  const goToApp = useCallback(() => {
    setScreen(controller.snapshot().prefs.setupDone ? "home" : "setup");
  }, [controller]);

  const watch = useCallback(
    (session: WebSession) => {
      const built = new SessionManager(session, keychainSessionStore);
      built.subscribe((next) => {
        if (next !== null) return;
        void controller.cancel();
        void controller.attachSession(null);
        setManager(null);
        setScreen("signin");
      });
      setManager(built);
      return built;
    },
    [controller],
  );

  useEffect(() => {
    let live = true;
    const stops: (() => void)[] = [];
    const go = async (session: WebSession | null) => {
      if (session) {
        const built = watch(session);
        await controller.init(built);
        if (!live) return;
        if (session.workspaceId) goToApp();
        else setScreen("workspace");
      } else {
        await controller.init(null);
        if (!live) return;
        if (controller.snapshot().prefs.offline) goToApp();
        else setScreen("signin");
      }
    };
    const boot = async () => {
      const found: string[] = [];
      const session = await loadSession().catch((failure: unknown) => {
        found.push(errorText(failure));
        return null;
      });
      found.push(...(await controller.startProblems()));
      if (!live) return;
      if (found.length === 0) return go(session);
      goOn.current = () => {
        setScreen("boot");
        void go(session);
      };
      setProblems(found);
      setScreen("problems");
    };
    void boot();
    stops.push(
      startDictationService({
        ollamaUrl: () => controller.snapshot().prefs.ollamaUrl,
        account: () => controller.cloudAccount(),
        notice: (text, tone) => controller.notice(text, tone),
      }),
    );
    stops.push(startPanelMirror(controller));
    return () => {
      live = false;
      for (const stop of stops) stop();
    };
    // Boots once per page.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  useEffect(() => {
    const settingsFromPanel = () => {
      if (screenRef.current !== "home") return;
      setSettingsFocus(null);
      setScreen("settings");
    };
    window.addEventListener(openSettingsEvent, settingsFromPanel);
    // The panel's Open and Review show the conversation, whatever screen is up.
    const openChat = () => {
      if (screenRef.current === "boot") return;
      setScreen("home");
      setReviews((n) => n + 1);
    };
    window.addEventListener(openChatEvent, openChat);
    const registrations: Promise<Unlisten | null>[] = [
      onPayload("hotkey", () => {
        const current = screenRef.current;
        if (current !== "home" && current !== "settings") return;
        setScreen("home");
        if (!controller.snapshot().voice.active) void controller.voice.start();
      }),
      onPayload<boolean>("kill-switch", (on) => void controller.onKillSwitch(on === true)),
    ].map((r) => r.catch(() => null));
    return () => {
      window.removeEventListener(openSettingsEvent, settingsFromPanel);
      window.removeEventListener(openChatEvent, openChat);
      for (const r of registrations) void r.then((unlisten) => unlisten?.());
    };
  }, [controller]);

  // Teach me and Look at my screen, asked for from the tray or the panel,
  // answer on the home screen (their form, or why they cannot run now),
  // whatever screen is up, as the panel's Open does.
  const askedOnHome = state.teachOpen || state.captureError !== null;
  useEffect(() => {
    if (askedOnHome && screenRef.current !== "boot") setScreen("home");
  }, [askedOnHome]);

  const signedIn = async (session: WebSession) => {
    await coreCommands.sessionSave(JSON.stringify(session));
    const built = watch(session);
    controller.setPrefs({ apiUrl: session.apiUrl, offline: false });
    await controller.attachSession(built);
    setScreen("workspace");
  };

  const signOut = async () => {
    if (manager) {
      try {
        await manager.signOut();
      } catch (failure) {
        controller.notice(`Sign-out failed: ${errorText(failure)}`);
      }
    } else {
      controller.setPrefs({ offline: false });
      setScreen("signin");
    }
  };

  if (screen === "problems")
    return (
      // Trying again starts the page afresh: the storage is read anew.
      <StartProblems problems={problems} onRetry={() => window.location.reload()} onContinue={() => goOn.current()} />
    );
  if (screen === "boot" || !state.ready) return <Loading />;
  switch (screen) {
    case "signin":
      return (
        <SignIn
          onSignedIn={signedIn}
          onOffline={() => {
            controller.setPrefs({ offline: true });
            goToApp();
          }}
        />
      );
    case "workspace":
      if (manager)
        return (
          <WorkspacePicker
            manager={manager}
            onPicked={async () => {
              await controller.attachSession(manager);
              goToApp();
            }}
            onSignOut={signOut}
          />
        );
      return <Home onSettings={openSettings} reviews={reviews} />;
    case "setup":
      return (
        <Setup
          onDone={() => {
            controller.setPrefs({ setupDone: true });
            setScreen("home");
          }}
        />
      );
    case "settings":
      return (
        <Suspense fallback={<Loading />}>
          <Settings
            manager={manager}
            onDone={() => setScreen("home")}
            onSignOut={signOut}
            onSwitchWorkspace={manager ? () => setScreen("workspace") : undefined}
            focus={settingsFocus}
          />
        </Suspense>
      );
    default:
      return <Home onSettings={openSettings} reviews={reviews} />;
  }
}
