// First run: what the user needs on this computer (Ollama and a model, the
// voice models, the microphone, accessibility), each with its own action.

import { useEffect, useState } from "react";
import { coreCommands, errorText } from "../../shared/bridge";
import type { PermissionStatus } from "../../shared/coreRecords";
import { Badge, Button, Card, CodeBlock, ErrorLine, formatSize, ProgressBar } from "../../shared/ui/kit";
import { hasOllamaModel, ollamaInstallHint, pullOllamaModel, type PullProgress } from "../model/ollama";
import { useController, useControllerState } from "./controllerContext";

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

const downloadErrors: Record<string, string> = {
  download_failed: "The download failed. Check your connection and try again.",
  checksum_mismatch: "A downloaded file was corrupt (checksum mismatch). Retrying downloads it again.",
  disk_full: "There is not enough free disk space for the voice models. Free some space, then retry.",
};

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
  const [permissions, setPermissions] = useState<PermissionStatus[] | null>(null);
  const [pull, setPull] = useState<PullProgress | null>(null);
  const [pullError, setPullError] = useState<string | null>(null);
  const [copied, setCopied] = useState(false);

  const readPermissions = () =>
    coreCommands.permissionsStatus().then(
      (list) => setPermissions(Array.isArray(list) ? list : null),
      () => setPermissions(null),
    );

  useEffect(() => {
    void controller.refreshOllama();
    void controller.voice.refresh();
    void readPermissions();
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

  const request = async (kind: "microphone" | "accessibility") => {
    try {
      await coreCommands.permissionsRequest(kind);
    } catch (failure) {
      controller.notice(`Could not request ${kind} access: ${errorText(failure)}`);
    }
    await readPermissions();
    await controller.voice.refresh();
  };

  const accessibility = permissions?.find((p) => p.kind === "accessibility")?.state;
  // What the core reports about the microphone stands where a macOS
  // settings pane would be named.
  const microphoneDetail = permissions?.find((p) => p.kind === "microphone")?.detail ?? null;
  const total = status?.totalModelBytes ?? 0;
  const have = status?.installedModelBytes ?? 0;
  const toDownload = total - have > 0 ? total - have : total;

  return (
    <main className="mx-auto flex min-h-screen max-w-2xl flex-col gap-5 bg-surface px-4 py-8 text-fg">
      <header>
        <h1 className="font-display text-2xl font-semibold">Set up Tessik</h1>
        <p className="text-sm text-fg-muted">
          Everything below runs on this Mac. You can skip steps and finish them later in Settings.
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
                <p>Ollama runs the model on your Mac. Install it, then check again.</p>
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
            ) : voice.download ? (
              <>
                <p>Downloading {voice.download.model}…</p>
                <ProgressBar
                  done={voice.download.downloadedBytes}
                  total={voice.download.totalBytes}
                  label={`Downloading ${voice.download.model}`}
                />
              </>
            ) : (
              <>
                <p>
                  Speech recognition and the voice need {formatSize(total)} in total
                  {have > 0 ? ` (${formatSize(have)} already installed, ${formatSize(total - have)} to download)` : ""}
                  . They stay on this Mac.
                </p>
                <div>
                  <Button
                    size="sm"
                    variant="primary"
                    disabled={!online}
                    onClick={() => void controller.voice.downloadModels()}
                  >
                    {voice.error ? "Retry download" : `Download ${formatSize(toDownload)}`}
                  </Button>
                </div>
                {!online && <p>You are offline. Connect to the internet to download the voice models.</p>}
                <ErrorLine
                  text={voice.error ? (downloadErrors[voice.error.code ?? ""] ?? voice.error.message) : null}
                />
              </>
            )}
          </Row>
          <Row
            title="Microphone"
            badge={status?.micPermission === "granted" ? "Ready" : voice.available ? "Needs action" : "Unavailable"}
          >
            {!voice.available ? (
              <p>Needs the voice engine.</p>
            ) : status?.micPermission === "granted" ? (
              <p>Access granted.</p>
            ) : (
              <>
                <p>
                  {status?.micPermission === "denied"
                    ? `Access was denied.${microphoneDetail ? ` ${microphoneDetail}` : ""}`
                    : "Tessik needs the microphone to hear you."}
                </p>
                <div>
                  <Button size="sm" onClick={() => void request("microphone")}>
                    Allow microphone
                  </Button>
                </div>
              </>
            )}
          </Row>
          <Row
            title="Accessibility"
            badge={permissions === null ? "Unavailable" : accessibility === "granted" ? "Ready" : "Needs action"}
          >
            {permissions === null ? (
              <p>Mac actions are unavailable in this build.</p>
            ) : accessibility === "granted" ? (
              <p>Access granted.</p>
            ) : (
              <>
                <p>Lets Tessik click and type in other apps when you ask. Optional.</p>
                <div>
                  <Button size="sm" onClick={() => void request("accessibility")}>
                    Allow accessibility
                  </Button>
                </div>
              </>
            )}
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
