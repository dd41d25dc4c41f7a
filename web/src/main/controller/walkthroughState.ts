// "Teach me" as the main page shows it: the walkthrough's view, the id and
// start of its timeline entry, the current step's screenshot, and whether
// the Teach me form is open.

import type { ImagePart } from "../model/records";
import { idleWalkthrough, walkthroughView, type WalkthroughView } from "../walkthrough/reducer";

export type WalkthroughSlice = {
  view: WalkthroughView;
  // The timeline entry of the current walkthrough, or null.
  entryId: string | null;
  entryAt: number;
  stepImage: ImagePart | null;
  teachOpen: boolean;
};

export type WalkthroughAction =
  // `start`: the new entry of a walkthrough being confirmed.
  | { type: "walkthrough/changed"; view: WalkthroughView; start?: { entryId: string; at: number } }
  | { type: "walkthrough/step-image"; image: ImagePart }
  | { type: "walkthrough/teach"; open: boolean };

export const initialWalkthrough: WalkthroughSlice = {
  view: walkthroughView(idleWalkthrough),
  entryId: null,
  entryAt: 0,
  stepImage: null,
  teachOpen: false,
};

export function reduceWalkthroughSlice(slice: WalkthroughSlice, action: { type: string }): WalkthroughSlice {
  const a = action as WalkthroughAction;
  switch (a.type) {
    case "walkthrough/changed":
      return {
        ...slice,
        view: a.view,
        ...(a.start ? { entryId: a.start.entryId, entryAt: a.start.at } : {}),
        ...(a.view.phase === "ended" ? { stepImage: null } : {}),
      };
    case "walkthrough/step-image":
      return { ...slice, stepImage: a.image };
    case "walkthrough/teach":
      return slice.teachOpen === a.open ? slice : { ...slice, teachOpen: a.open };
    default:
      return slice;
  }
}
