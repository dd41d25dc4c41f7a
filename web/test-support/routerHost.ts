// The local router as the black-box suite starts it (tests/blackbox/lib/
// router.js): the release build's router host on a temporary configuration
// folder, its port and key read from its first line. The binary is found
// through ROUTER_HOST (scripts/test sets it) or the build folders.

// @ts-expect-error The black-box suite's helper is plain JavaScript.
import { RouterHost } from "../../tests/blackbox/lib/router.js";

export type RunningRouter = {
  // http://127.0.0.1:{port}
  origin: string;
  key: string;
  stop(): Promise<unknown>;
};

export function startRouterHost(settings: Record<string, unknown>): Promise<RunningRouter> {
  return RouterHost.start({ settings });
}
