// Holds the controller's model: every change is an action through the
// reducers; watchers see each new model (effects that follow the state),
// subscribers each new snapshot.

import { reduceModel, type Action, type Model } from "./model";
import { snapshotOf, type ControllerState } from "./snapshot";

export class ControllerStore {
  private current: Model;
  private shown: ControllerState;
  private readonly listeners = new Set<(state: ControllerState) => void>();
  private readonly watchers = new Set<(model: Model) => void>();

  constructor(initial: Model) {
    this.current = initial;
    this.shown = snapshotOf(initial);
  }

  get model(): Model {
    return this.current;
  }

  snapshot(): ControllerState {
    return this.shown;
  }

  dispatch(action: Action): void {
    const next = reduceModel(this.current, action);
    if (next === this.current) return;
    this.current = next;
    for (const watcher of [...this.watchers]) watcher(next);
    // A watcher that changed the model again has told everyone already.
    if (this.current !== next) return;
    const shown = snapshotOf(next, this.shown);
    if (shown === this.shown) return;
    this.shown = shown;
    for (const listener of [...this.listeners]) listener(shown);
  }

  subscribe(listener: (state: ControllerState) => void): () => void {
    this.listeners.add(listener);
    return () => void this.listeners.delete(listener);
  }

  watch(watcher: (model: Model) => void): () => void {
    this.watchers.add(watcher);
    return () => void this.watchers.delete(watcher);
  }
}
