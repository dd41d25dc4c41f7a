// A walkthrough step as the main page starts it: a screenshot through the
// core, then a local run that may only point at the screen.

import { coreCommands, errorText, type CoreCommands } from "../../shared/bridge";
import type { Brand } from "../../shared/contracts/brand";
import type { ModelProvider } from "../model/records";
import type { Surface } from "../prompt/systemPrompt";
import type { VisionCheck } from "../prompt/vision";
import { startLocalRun, type LocalRunNative } from "../runs/localRun";
import type { RunEvent, RunHandle } from "../model/runEvents";
import { captureScreen, type CheckedCapture } from "../runs/screenshots";
import type { StepInput } from "./controller";
import type { Target } from "./reducer";
import { walkthroughStepPrompt } from "./stepPrompt";

// A screenshot of the target, under the tool policy as it is now.
export async function captureForWalkthrough(
  target: Target,
  native: Pick<CoreCommands, "toolPolicyGet" | "toolApprove" | "toolExecute"> = coreCommands,
): Promise<CheckedCapture> {
  let policy;
  try {
    policy = await native.toolPolicyGet();
  } catch (failure) {
    return { ok: false, error: errorText(failure) };
  }
  return captureScreen(target, policy, native);
}

export type StepRunSettings = {
  runId: string;
  model: string;
  instructions: string;
  brand?: Brand | null;
  workspaceName: string;
  surface: Surface;
  vision: VisionCheck;
};

// The step's local run: one user message (the step prompt) with the step's
// screenshot, at most three model steps, only point_on_screen offered.
export function startWalkthroughStep(
  dependencies: { provider: ModelProvider; native?: LocalRunNative },
  settings: StepRunSettings,
  input: StepInput,
  onEvent: (event: RunEvent) => void,
  onWarning?: (text: string) => void,
): RunHandle {
  return startLocalRun(
    dependencies,
    {
      ...settings,
      history: [{ role: "user", text: walkthroughStepPrompt(input.step, input.goal, input.earlier) }],
      image: input.image,
      walkthrough: true,
    },
    onEvent,
    onWarning,
  );
}
