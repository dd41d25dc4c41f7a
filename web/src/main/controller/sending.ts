// Sending a message: where it goes (cloud or local), whether it may go
// with the attached screenshot, consent to send screenshots to the cloud,
// the turn each message takes, and a message given back when it was never
// sent.

import { errorText } from "../../shared/bridge";
import { runtimeFor as chooseRuntime } from "../prompt/runtime";
import { killSwitchMessage } from "../runs/screenshots";
import type { Via } from "../walkthrough/controller";
import type { Conversation } from "./conversation";
import type { ControllerDependencies } from "./dependencies";
import type { ChatEnd, Runs } from "./runs";
import type { Screenshots, Taken } from "./screenshots";
import { cloudAllowedIn } from "./snapshot";

export type Sending = ReturnType<typeof sendingEffects>;

export function sendingEffects(
  deps: ControllerDependencies,
  parts: { conversation: Conversation; screenshots: Screenshots; runs: Runs },
) {
  const { store } = deps;
  const { conversation, screenshots, runs } = parts;
  // Messages take their turns one after the other: each cancels the reply
  // before it and starts its own, so none is dropped when several arrive
  // while a reply is being cancelled.
  let turns: Promise<void> = Promise.resolve();

  function runtimeFor(text: string): "cloud" | "local" {
    const { prefs, localVision } = store.model.settings;
    return chooseRuntime(
      {
        cloudAllowed: cloudAllowedIn(store.model),
        prefs,
        screenAttached: screenshots.attached() !== null,
        localVisionOk: localVision.ok,
      },
      text,
    );
  }

  // Why the text cannot go with the attached screenshot, or null.
  function refusal(text: string): string | null {
    if (!screenshots.attached() || runtimeFor(text) !== "cloud") return null;
    const vision = store.snapshot().vision;
    return vision.ok ? null : `${vision.reason} Remove the attached screen or pick a model that can read images.`;
  }

  function needsConsent(text: string): boolean {
    const consented = store.model.screenshots.consented;
    return screenshots.attached() !== null && !consented && !screenshots.denied() && runtimeFor(text) === "cloud";
  }

  // Text that goes back into the message field, after any already there.
  function giveBackText(text: string): void {
    const unsent = store.model.conversation.unsent;
    conversation.setUnsent(unsent ? `${unsent}\n${text}` : text);
  }

  // Refused, or held for the consent dialog: not to be sent now.
  function heldBack(text: string, via: Via): boolean {
    const refused = refusal(text);
    if (refused) {
      conversation.notice(refused);
      return true;
    }
    if (!needsConsent(text)) return false;
    store.dispatch({ type: "screenshots/consent-asked", text, via });
    return true;
  }

  // The message takes its turn after the messages before it (and, when
  // given, once `after` has settled).
  function submit(
    text: string,
    via: Via,
    after: Promise<unknown> = Promise.resolve(),
  ): { accepted: Promise<void>; finished: Promise<void> } {
    const trimmed = text.trim();
    const none = { accepted: Promise.resolve(), finished: Promise.resolve() };
    if (trimmed === "" || heldBack(trimmed, via)) return none;
    store.dispatch({ type: "conversation/message-sent" });
    const epoch = store.model.conversation.sendEpoch;
    const conversationId = store.model.conversation.meta.id;
    const turn = turns
      .then(() => after)
      .then(() => take(trimmed, via, epoch, conversationId))
      .catch((failure) => {
        conversation.notice(errorText(failure));
        return null;
      });
    turns = turn.then(() => undefined);
    return { accepted: turn.then(() => undefined), finished: turn.then((run) => run?.ended) };
  }

  // The message's turn: the reply before it is cancelled, then the message
  // is shown and its run started.
  async function take(
    text: string,
    via: Via,
    epoch: number,
    conversationId: string,
  ): Promise<{ ended: Promise<void> } | null> {
    await runs.makeWay();
    if (store.model.conversation.meta.id !== conversationId) {
      // A new conversation began meanwhile: the text goes back to the field.
      giveBackText(text);
      return null;
    }
    if (heldBack(text, via)) return null;
    if (screenshots.attached() && screenshots.denied()) {
      screenshots.removeAttachment();
      conversation.notice(`The screen capture was not sent: ${screenshots.lookBlocked() ?? killSwitchMessage}`);
    }
    const hadUser = store.model.conversation.entries.some((e) => e.kind === "user");
    const userId = deps.uuid();
    conversation.change({ type: "user", entry: { kind: "user", id: userId, text, at: deps.now(), via } });
    if (!hadUser) conversation.titleFrom(text);
    const runtime = runtimeFor(text);
    const runId = deps.uuid();
    const taken = screenshots.take(runId, userId);
    const spoken = via === "voice" || store.model.voice.active;
    const run = await runs.startChat({
      runId,
      text,
      runtime,
      spoken,
      image: taken?.image ?? null,
      conversationId,
      userId,
      captureId: taken?.entryId ?? null,
    });
    return { ended: run.ended.then((end) => finish(end, text, taken, epoch, conversationId)) };
  }

  function finish(end: ChatEnd, text: string, taken: Taken | null, epoch: number, conversationId: string): void {
    const shown = store.model.conversation.meta.id === conversationId;
    if ("failure" in end && shown) conversation.notice(errorText(end.failure));
    const unsent = "failure" in end || end.outcome.notSent === true;
    if (!unsent || !taken) return;
    if (shown) return giveBack(text, taken, epoch);
    // Its conversation was left: the screenshot that never went is dropped.
    screenshots.drop(taken.entryId);
    conversation.changeIn(conversationId, { type: "remove", ids: [taken.entryId] });
  }

  // A message that never reached the cloud comes back with its screenshot,
  // unless a newer message was sent meanwhile.
  function giveBack(text: string, taken: Taken, epoch: number): void {
    screenshots.drop(taken.entryId);
    if (epoch !== store.model.conversation.sendEpoch) {
      conversation.change({ type: "remove", ids: [taken.entryId] });
      conversation.notice("The screen capture was not sent with your earlier message, which a newer message replaced.");
      return;
    }
    conversation.change({ type: "remove", ids: [taken.userId, taken.entryId] });
    if (!screenshots.attached() && !screenshots.denied())
      store.dispatch({ type: "screenshots/attached", image: taken.image, target: taken.target });
    conversation.setUnsent(text);
  }

  return {
    runtimeFor,
    refusal,
    submit,

    // Every message held while the dialog was open is sent, in order, each
    // once the reply to the one before has ended: none stops the reply to
    // the first, which carries the screenshot.
    acceptConsent(): void {
      const held = store.model.screenshots.heldForConsent;
      store.dispatch({ type: "screenshots/consent-answered", given: true });
      deps.storage.saveCloudCaptureConsent();
      let before: Promise<unknown> = Promise.resolve();
      for (const message of held) before = submit(message.text, message.via, before).finished;
    },

    // Every message held goes back into the message field, in order.
    declineConsent(): void {
      const held = store.model.screenshots.heldForConsent;
      store.dispatch({ type: "screenshots/consent-answered", given: false });
      if (held.length > 0) giveBackText(held.map((message) => message.text).join("\n"));
    },
  };
}
