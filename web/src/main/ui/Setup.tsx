// First run: what the user needs on this computer (Ollama and a model, the
// voice models, the microphone, accessibility), each with its own action.

import { useEffect, useState } from "react";
import { errorText } from "../../shared/bridge";
import type { PermissionKind } from "../../shared/contracts/permissions";
import { Badge, Button, Card, CodeBlock, ErrorLine, formatSize, ProgressBar } from "../../shared/ui/kit";
import { forPerson } from "../../shared/words";
import { hasOllamaModel, ollamaInstallHint, pullOllamaModel, type PullProgress } from "../model/ollama";
import { useController, useControllerState } from "./controllerContext";
import { adviceFor, AskButton, usePermissions } from "./permissions";
import { SpeechModelsNeeded } from "./SpeechModels";

type RowState = "Ready" | "Needs action" | "Unavailable";
const rowTone = { Ready: "success", "Needs action": "warning", Unavailable: "neutral" } as const;

function Row({ title, badge, children }: { title: string; badge: RowState; children: React.ReactNode }) {
  return (
    <li className="flex flex-col gap-2 border-b border-border py-3 last:border-b-0">
      <div className="flex items-center justify-between gap-2">
        <h3 className="font-medium">{title}</h3>
        <Badge tone={rowTone[badge]}>{badge}</Badge>
      </div>
      <div className="flex flex-col gap-2 text-sm text-fg-muted">{children}</div>
    </li>
  );
}

export function useOnline(): boolean {
  const [online, setOnline] = useState(navigator.onLine);
  useEffect(() => {
    const on = () => setOnline(true);
    const off = () => setOnline(false);
    window.addEventListener("online", on);
    window.addEventListener("offline", off);
    return () => {
      window.removeEventListener("online", on);
      window.removeEventListener("offline", off);
    };
  }, []);
  return online;
}

export function Setup({ onDone }: { onDone: () => void }) {
  const controller = useController();
  const { ollama, prefs, voice } = useControllerState();
  const online = useOnline();
  const permissions = usePermissions((text) => controller.notice(text));
  const [pull, setPull] = useState<PullProgress | null>(null);
  const [pullError, setPullError] = useState<string | null>(null);
  const [copied, setCopied] = useState(false);

  useEffect(() => {
    void controller.refreshOllama();
    void controller.voice.refresh();
  }, [controller]);

  const installed = !!ollama?.running && hasOllamaModel(ollama.models, prefs.localModel);
  const status = voice.status;

  const startPull = async () => {
    setPullError(null);
    setPull({ status: "starting", completedBytes: 0, totalBytes: 0 });
    try {
      await pullOllamaModel(prefs.localModel, setPull, prefs.ollamaUrl);
    } catch (failure) {
      setPullError(errorText(failure));
    } finally {
      setPull(null);
      void controller.refreshOllama();
    }
  };

  const request = async (kind: PermissionKind) => {
    await permissions.request(kind);
    await controller.voice.refresh();
  };

  // The microphone's state as Settings shows it; the voice engine's word
  // only while the permission states cannot be read.
  const known = permissions.states !== "failed" && permissions.states !== null;
  const microphone = permissions.entry("microphone");
  const microphoneState = known ? microphone?.state : status?.micPermission;
  const accessibility = permissions.entry("accessibility");
  const have = status?.installedModelBytes ?? 0;

  return (
    <main className="mx-auto flex min-h-screen max-w-2xl flex-col gap-5 bg-surface px-4 py-8 text-fg">
      <header>
        <h1 className="font-display text-2xl font-semibold">Set up Tessik</h1>
        <p className="text-sm text-fg-muted">
          {forPerson("Everything below runs on this Mac. You can skip steps and finish them later in Settings.")}
        </p>
      </header>
      <Card>
        <ul>
          <Row title="Ollama" badge={ollama?.running ? "Ready" : "Needs action"}>
            {ollama === null ? (
              <p>Checking…</p>
            ) : ollama.running ? (
              <p>Running at {prefs.ollamaUrl}</p>
            ) : (
              <>
                <p>{forPerson("Ollama runs the model on your Mac. Install it, then check again.")}</p>
                <CodeBlock code={ollamaInstallHint} label="Install command" />
                <div className="flex gap-2">
                  <Button
                    size="sm"
                    onClick={() => navigator.clipboard.writeText(ollamaInstallHint).then(() => setCopied(true))}
                  >
                    {copied ? "Copied" : "Copy command"}
                  </Button>
                  <Button size="sm" onClick={() => void controller.refreshOllama()}>
                    Check again
                  </Button>
                </div>
              </>
            )}
          </Row>
          <Row
            title={`Model ${prefs.localModel}`}
            badge={installed ? "Ready" : ollama?.running ? "Needs action" : "Unavailable"}
          >
            {installed ? (
              <p>Downloaded.</p>
            ) : pull ? (
              <>
                <p>
                  Pulling {prefs.localModel} · {pull.status}
                </p>
                <ProgressBar done={pull.completedBytes} total={pull.totalBytes} label={`Pulling ${prefs.localModel}`} />
              </>
            ) : ollama?.running ? (
              <>
                <div>
                  <Button size="sm" variant="primary" disabled={!online} onClick={() => void startPull()}>
                    Pull {prefs.localModel}
                  </Button>
                </div>
                {!online && <p>You are offline. Connect to the internet to download the model.</p>}
                <ErrorLine text={pullError} />
              </>
            ) : (
              <p>Start Ollama first.</p>
            )}
          </Row>
          <Row
            title="Voice models"
            badge={voice.available && status?.modelsReady ? "Ready" : voice.available ? "Needs action" : "Unavailable"}
          >
            {!voice.available ? (
              <p>Voice engine unavailable in this build. Typing still works.</p>
            ) : status?.modelsReady ? (
              <p>Installed ({formatSize(have)}).</p>
            ) : (
              <SpeechModelsNeeded online={online} />
            )}
          </Row>
          <Row
            title="Microphone"
            badge={microphoneState === "granted" ? "Ready" : voice.available ? "Needs action" : "Unavailable"}
          >
            {!voice.available ? (
              <p>Needs the voice engine.</p>
            ) : microphoneState === "granted" ? (
              <p>Access granted.</p>
            ) : (
              <>
                <p>
                  {microphoneState === "denied"
                    ? forPerson(`Access was denied.${microphone?.detail ? ` ${microphone.detail}` : ""}`)
                    : known && microphone?.detail
                      ? forPerson(microphone.detail)
                      : "Tessik needs the microphone to hear you."}
                </p>
                <div>
                  <AskButton entry={microphone} kind="microphone" label="Allow microphone" onAsk={request} />
                </div>
              </>
            )}
            <Advice text={adviceFor(microphone, permissions.advice.microphone)} />
          </Row>
          <Row
            title="Accessibility"
            badge={!known ? "Unavailable" : accessibility?.state === "granted" ? "Ready" : "Needs action"}
          >
            {!known ? (
              <p>{permissions.states === null ? "Checking…" : forPerson("Mac actions are unavailable in this build.")}</p>
            ) : accessibility?.state === "granted" ? (
              <p>Access granted.</p>
            ) : (
              <>
                <p>Lets Tessik click and type in other apps when you ask. Optional.</p>
                {accessibility?.detail && <p>{forPerson(accessibility.detail)}</p>}
                <div>
                  <AskButton entry={accessibility} kind="accessibility" label="Allow accessibility" onAsk={request} />
                </div>
              </>
            )}
            <Advice text={adviceFor(accessibility, permissions.advice.accessibility)} />
          </Row>
        </ul>
      </Card>
      <div className="flex justify-end">
        <Button variant="primary" size="lg" onClick={onDone}>
          {installed ? "Start talking" : "Skip for now"}
        </Button>
      </div>
    </main>
  );
}

// What the desktop answered to the last request for a permission.
function Advice({ text }: { text: string | null }) {
  if (!text) return null;
  return (
    <p role="status" className="text-fg">
      {text}
    </p>
  );
}
