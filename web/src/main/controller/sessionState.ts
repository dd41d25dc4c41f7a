// The signed-in session as the controller holds it: the session manager
// and what the cloud says about its workspace.

import type { Assistant, Subscription } from "../cloud/client";
import type { SessionManager } from "../cloud/sessionManager";

export type SessionSlice = {
  // Null while signed out.
  manager: SessionManager | null;
  subscription: Subscription | null;
  assistants: Assistant[];
  workspaceName: string;
};

export type SessionAction =
  // Signed in, switched workspace, or signed out (null): the account data of
  // the session before is forgotten.
  | { type: "session/attached"; manager: SessionManager | null }
  // The account data, read for the session it belongs to.
  | {
      type: "session/account-read";
      manager: SessionManager;
      subscription: Subscription | null;
      assistants: Assistant[];
      workspaceName: string;
    };

export const initialSession: SessionSlice = { manager: null, subscription: null, assistants: [], workspaceName: "" };

export function reduceSession(slice: SessionSlice, action: { type: string }): SessionSlice {
  const a = action as SessionAction;
  switch (a.type) {
    case "session/attached":
      return { manager: a.manager, subscription: null, assistants: [], workspaceName: "" };
    case "session/account-read":
      // An answer for a session that has been replaced meanwhile is dropped.
      if (slice.manager !== a.manager) return slice;
      return { ...slice, subscription: a.subscription, assistants: a.assistants, workspaceName: a.workspaceName };
    default:
      return slice;
  }
}
