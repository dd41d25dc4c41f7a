// The approval of a call that writes (a file, the clipboard): the card says
// what will be written and all of where before the person approves, and
// that the call will be refused when the tool's own checks would refuse it.
// A file is looked at again on Approve: if what the card said no longer
// holds (the file appeared, grew or went, the folders changed), the card
// says it anew and the person approves again.

import { useCallback, useState } from "react";
import { coreCommands, errorText } from "../../shared/bridge";
import type { WritePreview } from "../../shared/coreRecords";
import { Sentence, TextBox } from "../../shared/ShownText";
import { Button } from "../../shared/ui/kit";
import { forPerson } from "../../shared/words";
import { ApprovalButtons } from "./ApprovalButtons";
import { useController } from "./controllerContext";
import { useAskedOnFocus } from "./useAskedOnFocus";
import {
  clipboardRefusal,
  clipboardWords,
  fileWords,
  outsideAllowedFolders,
  refusalSentence,
  writtenLong,
  writtenText,
} from "./writeSummary";

type Look = { state: "asking" } | { state: "known"; preview: WritePreview } | { state: "unknown"; why: string };

export type WriteApprovalNative = Pick<typeof coreCommands, "toolWritePreview">;

const same = (a: Look, b: Look) => JSON.stringify(a) === JSON.stringify(b);

export function WriteApproval({
  id,
  tool,
  args,
  onAllowedFolders,
  native = coreCommands,
}: {
  id: string;
  tool: string;
  args: unknown;
  onAllowedFolders?: () => void;
  native?: WriteApprovalNative;
}) {
  const controller = useController();
  const file = tool === "write_text_file";
  const [changed, setChanged] = useState(false);
  const [deciding, setDeciding] = useState(false);

  // By its text: the entry's arguments may come as a new object at each
  // change of the conversation.
  const argsText = JSON.stringify(args ?? null);
  const ask = useCallback(async (): Promise<Look> => {
    try {
      return { state: "known", preview: await native.toolWritePreview(JSON.parse(argsText)) };
    } catch (failure) {
      return { state: "unknown", why: errorText(failure) };
    }
  }, [native, argsText]);

  const [look, setLook] = useAskedOnFocus<Look>(ask, { state: "asking" }, file);

  const approve = async () => {
    setDeciding(true);
    try {
      if (file) {
        const now = await ask();
        if (!same(now, look)) {
          setLook(now);
          setChanged(true);
          return;
        }
      }
      await controller.decide(id, true);
    } finally {
      setDeciding(false);
    }
  };

  const preview = look.state === "known" ? look.preview : null;
  const refusal = file ? (preview?.refusal ? refusalSentence(preview.refusal) : null) : clipboardRefusal(args);
  const text = writtenText(tool, args);
  return (
    <div className="flex flex-col gap-2">
      <p aria-label="What this call does" className="font-medium whitespace-pre-wrap [overflow-wrap:anywhere]">
        <Sentence
          parts={
            file
              ? fileWords(args, look.state === "known" ? look.preview : look.state === "asking" ? "checking" : "unknown")
              : clipboardWords(args)
          }
        />
        {look.state === "unknown" && file && ` (Tessik could not look at the file: ${forPerson(look.why)}).`}
      </p>
      {text !== null && writtenLong(tool, args) && (
        <TextBox label={file ? "Text to write" : "Text for the clipboard"} text={text} lines />
      )}
      {refusal && (
        <p className="flex flex-wrap items-center gap-2 text-danger">
          {refusal}
          {outsideAllowedFolders(preview?.refusal ?? null) && onAllowedFolders && (
            <Button size="sm" variant="secondary" onClick={onAllowedFolders}>
              Choose allowed folders
            </Button>
          )}
        </p>
      )}
      <ApprovalButtons
        changed={changed ? "What this call would write changed since the card said it." : null}
        deciding={deciding}
        onApprove={() => void approve()}
        onDeny={() => void controller.decide(id, false)}
      />
    </div>
  );
}
