// A time limit on silence: it covers the wait for a reply's headers and
// every gap between two chunks, never the whole reply, so a slow model that
// keeps talking is not cut off.

import { pageTimers, type Timers } from "../../shared/timers";

export class IdleDeadline {
  // Aborts the request when the timer fires or the caller cancels.
  readonly signal: AbortSignal;
  private readonly controller = new AbortController();
  private timer: unknown = null;
  private fired = false;
  private disposed = false;
  private readonly onCancel = () => this.controller.abort();

  constructor(
    private readonly timeoutMs: number,
    private readonly cancelSignal?: AbortSignal,
    private readonly timers: Timers = pageTimers,
  ) {
    this.signal = this.controller.signal;
    if (cancelSignal?.aborted) this.controller.abort();
    else cancelSignal?.addEventListener("abort", this.onCancel, { once: true });
    this.arm();
  }

  get timedOut(): boolean {
    return this.fired;
  }

  get cancelled(): boolean {
    return this.cancelSignal?.aborted === true;
  }

  // Something arrived: the limit starts again.
  touch(): void {
    if (this.disposed || this.signal.aborted) return;
    this.arm();
  }

  dispose(): void {
    this.disposed = true;
    if (this.timer !== null) this.timers.clearTimeout(this.timer);
    this.timer = null;
    this.cancelSignal?.removeEventListener("abort", this.onCancel);
  }

  private arm(): void {
    if (this.timer !== null) this.timers.clearTimeout(this.timer);
    this.timer = this.timers.setTimeout(() => {
      this.timer = null;
      this.fired = true;
      this.controller.abort();
    }, this.timeoutMs);
  }
}
