// The approval of a call whose keys or click go into a window: the card
// says what will happen and where before the person approves, and the
// approval names that window, so the core refuses the call if the input
// would go elsewhere by the time it runs.

import { useCallback, useState } from "react";
import { coreCommands, errorText } from "../../shared/bridge";
import type { InputTarget } from "../../shared/coreRecords";
import { Sentence, TextBox } from "../../shared/ShownText";
import { ApprovalButtons } from "./ApprovalButtons";
import { useController } from "./controllerContext";
import { holdsControl, inputAction, longText, targetWords } from "./inputSummary";
import { useAskedOnFocus } from "./useAskedOnFocus";

type Where = { state: "asking" } | { state: "known"; target: InputTarget | null } | { state: "unknown"; why: string };

export type InputApprovalNative = Pick<typeof coreCommands, "inputTarget">;

export function InputApproval({
  id,
  tool,
  args,
  native = coreCommands,
}: {
  id: string;
  tool: string;
  args: unknown;
  native?: InputApprovalNative;
}) {
  const controller = useController();
  const [changed, setChanged] = useState(false);
  const [deciding, setDeciding] = useState(false);

  const ask = useCallback(async (): Promise<Where> => {
    try {
      return { state: "known", target: await native.inputTarget() };
    } catch (failure) {
      return { state: "unknown", why: errorText(failure) };
    }
  }, [native]);

  const [where, setWhere] = useAskedOnFocus<Where>(ask, { state: "asking" });

  const approve = async () => {
    setDeciding(true);
    try {
      const now = await ask();
      const shown = where.state === "known" ? (where.target?.key ?? null) : undefined;
      const current = now.state === "known" ? (now.target ?? null) : undefined;
      // The window shown is not the one that would get the input (another
      // window, or another under the same id, or the same showing another
      // title): the person sees the new one and approves again.
      if (shown !== (current === undefined ? undefined : (current?.key ?? null))) {
        setWhere(now);
        setChanged(true);
        return;
      }
      await controller.decide(id, true, current ? { window: current.window, key: current.key } : undefined);
    } finally {
      setDeciding(false);
    }
  };

  const action = inputAction(tool, args) ?? [];
  const long = longText(tool, args);
  const refused = tool === "ui_type" && typeof (args as { text?: unknown })?.text === "string" &&
    holdsControl((args as { text: string }).text);
  return (
    <div className="flex flex-col gap-2">
      <p aria-label="What this call does" className="font-medium whitespace-pre-wrap break-words">
        <Sentence parts={action} />{" "}
        {where.state === "asking" ? (
          "(finding the window that receives it…)"
        ) : where.state === "unknown" ? (
          "(Tessik could not tell which window receives it.)"
        ) : (
          <Sentence parts={targetWords(tool, where.target)} />
        )}
      </p>
      {long !== null && <TextBox label="Text to type" text={long} />}
      {refused && (
        <p className="text-danger">
          The text holds a line break or control character, which is never typed: this call will be refused.
        </p>
      )}
      {where.state === "known" && where.target === null && (
        <p className="text-danger">
          No other application's window is open to receive the input: this call will be refused. Open the window it
          is meant for first.
        </p>
      )}
      <ApprovalButtons
        changed={changed ? "The window that would receive the input changed." : null}
        deciding={deciding}
        onApprove={() => void approve()}
        onDeny={() => void controller.decide(id, false)}
      />
    </div>
  );
}
