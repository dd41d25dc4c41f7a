// The speech models that voice still needs, as setup and Settings show
// them: downloaded here, each file checked against its published digest,
// and installed by hand into the models folder (as the README says) where
// this build records no digest for one or the download cannot reach the
// server.

import type { SpeechModel, VoiceStatus } from "../../shared/coreRecords";
import { Button, CodeBlock, ErrorLine, formatSize, ProgressBar } from "../../shared/ui/kit";
import { forPerson, speechModelName } from "../../shared/words";
import { downloadFailureText } from "../voice/downloadFailure";
import { useController, useControllerState } from "./controllerContext";

const listed = (status: VoiceStatus | null) => (Array.isArray(status?.models) ? status.models : []);

// The missing models this build cannot download: it records no digest to
// check them against.
export function modelsByHand(status: VoiceStatus | null): SpeechModel[] {
  return listed(status).filter((m) => !m.installed && !m.canDownload);
}

// True when the download command would refuse now: the models are then
// installed by hand, and no download is offered.
export function downloadRefused(status: VoiceStatus | null): boolean {
  return modelsByHand(status).length > 0 || (typeof status?.downloadRefusal === "string" && status.downloadRefusal !== "");
}

const joined = (names: string[]) =>
  names.length <= 1 ? (names[0] ?? "") : `${names.slice(0, -1).join(", ")} and ${names[names.length - 1]}`;

// Where the models go by hand: the folders to make inside the models
// folder, and a fresh look once they are there.
function ByHand({ status, missing, children }: { status: VoiceStatus; missing: SpeechModel[]; children: React.ReactNode }) {
  const controller = useController();
  const folder = typeof status.modelsFolder === "string" ? status.modelsFolder : null;
  return (
    <div className="flex flex-col gap-2" data-testid="models-by-hand">
      {children}
      {folder && (
        <>
          {missing.length > 0 && (
            <p>
              Put each in a folder of its own, named{" "}
              {missing.map((m, i) => (
                <span key={m.folder}>
                  {i > 0 && (i === missing.length - 1 ? " and " : ", ")}
                  <code className="font-mono text-xs">{m.folder}/</code>
                </span>
              ))}
              , inside the models folder:
            </p>
          )}
          <CodeBlock label="Models folder" code={folder} />
        </>
      )}
      <div>
        <Button size="sm" onClick={() => void controller.voice.refresh()}>
          Check again
        </Button>
      </div>
    </div>
  );
}

function CannotDownload({ status }: { status: VoiceStatus }) {
  const missing = modelsByHand(status);
  const them = missing.length > 1 ? "them" : "it";
  return (
    <ByHand status={status} missing={missing}>
      {missing.length > 0 ? (
        <p>
          This build cannot download {missing.length > 1 ? "the speech models" : "the speech model"}{" "}
          {joined(missing.map((m) => m.id))}: it records no checksum to check {them} against, and a file that cannot be
          checked is never installed. Install {them} by hand instead; see the README's Speech models section for the
          files each folder holds.
        </p>
      ) : (
        // The core's own sentence, when it gave no list of the models.
        <p>{status.downloadRefusal}</p>
      )}
    </ByHand>
  );
}

// For a computer that cannot reach the download server: the same models,
// installed by hand from files brought over some other way.
function WithoutNetwork({ status }: { status: VoiceStatus }) {
  const missing = listed(status).filter((m) => !m.installed);
  return (
    <ByHand status={status} missing={missing}>
      <p>
        Without a connection to the download server, install the models by hand instead: copy the files from another
        computer as the README's Speech models section shows.
      </p>
    </ByHand>
  );
}

// What voice needs before it can listen and speak, with the action that
// works on this build.
export function SpeechModelsNeeded({ online }: { online: boolean }) {
  const controller = useController();
  const { voice } = useControllerState();
  const status = voice.status;
  if (!status) return null;
  if (voice.download || voice.downloading) {
    const model = voice.download ? speechModelName(voice.download.model) : null;
    return (
      <>
        <p>{model ? `Downloading ${model}…` : "Starting the download…"}</p>
        <ProgressBar
          done={voice.download?.downloadedBytes ?? 0}
          total={voice.download?.totalBytes ?? 0}
          label={model ? `Downloading ${model}` : "Starting the download"}
        />
      </>
    );
  }
  const total = status.totalModelBytes ?? 0;
  const have = status.installedModelBytes ?? 0;
  const toDownload = total - have > 0 ? total - have : total;
  const installed = have > 0 ? ` (${formatSize(have)} already installed, ${formatSize(total - have)} to download)` : "";
  const failure = voice.downloadError;
  return (
    <>
      <p>{forPerson(`Speech recognition and the voice need ${formatSize(total)} in total${installed}. They stay on this Mac.`)}</p>
      {downloadRefused(status) ? (
        <CannotDownload status={status} />
      ) : (
        <>
          <div>
            <Button size="sm" variant="primary" disabled={!online} onClick={() => void controller.voice.downloadModels()}>
              {failure ? "Retry download" : `Download ${formatSize(toDownload)}`}
            </Button>
          </div>
          {!online && <p>You are offline. Connect to the internet to download the voice models.</p>}
          <ErrorLine text={failure ? forPerson(downloadFailureText(failure)) : null} />
          {(!online || failure?.code === "download_failed") && <WithoutNetwork status={status} />}
        </>
      )}
    </>
  );
}
