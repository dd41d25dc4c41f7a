// Signed-in sessions against the fake cloud, for tests of anything that
// talks to the cloud: a user, a workspace, and a session manager whose
// store records what it was given instead of reaching a keychain.

import type { SessionStore } from "../src/main/cloud/sessionManager";
import { SessionManager, type SessionManagerOptions } from "../src/main/cloud/sessionManager";
import type { WebSession } from "../src/main/cloud/session";
import type { FakeCloud, FakeUser } from "./fakeCloud";

export class RecordingSessionStore implements SessionStore {
  readonly saved: WebSession[] = [];
  clears = 0;
  // A text here makes the next save or clear fail with it.
  failSave: string | null = null;
  failClear: string | null = null;

  async save(session: WebSession): Promise<void> {
    if (this.failSave) throw this.failSave;
    this.saved.push(session);
  }

  async clear(): Promise<void> {
    if (this.failClear) throw this.failClear;
    this.clears++;
  }
}

export const testUser = { email: "ann@example.com", password: "correct horse battery", name: "Ann" };

export type SignedIn = {
  user: FakeUser;
  workspaceId: string;
  session: WebSession;
  store: RecordingSessionStore;
  manager: SessionManager;
};

// A user with a workspace, signed in with a fresh token.
export function signedIn(
  cloud: FakeCloud,
  options: SessionManagerOptions & { session?: Partial<WebSession> } = {},
): SignedIn {
  const user = cloud.users.find((u) => u.email === testUser.email) ?? cloud.addUser(testUser);
  const workspaceId = cloud.workspaces[0]?.id ?? cloud.addWorkspace("Acme");
  const session: WebSession = {
    ...cloud.issueSession(user),
    apiUrl: cloud.apiUrl,
    workspaceId,
    user: { id: user.id, email: user.email, name: user.name },
    ...options.session,
  };
  const store = new RecordingSessionStore();
  return { user, workspaceId, session, store, manager: new SessionManager(session, store, options) };
}
