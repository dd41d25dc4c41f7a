// The signed-in session: switching it, and reading the workspace's
// subscription, assistants and name from the cloud.

import { errorText } from "../../shared/bridge";
import { apiBase } from "../cloud/apiUrl";
import { fetchSubscription } from "../cloud/client";
import type { SessionManager } from "../cloud/sessionManager";
import type { CloudAccount } from "../dictation/vocabulary";
import type { Conversation } from "./conversation";
import type { ControllerDependencies } from "./dependencies";

export type Session = ReturnType<typeof sessionEffects>;

export function sessionEffects(deps: ControllerDependencies, conversation: Conversation) {
  const { store } = deps;

  async function refreshCloud(): Promise<void> {
    const manager = store.model.session.manager;
    const workspaceId = manager?.session.workspaceId;
    if (!manager || !workspaceId) return;
    const client = manager.client();
    const [subscription, assistants, name] = await Promise.allSettled([
      fetchSubscription(manager.fetchWithAuth, apiBase(manager.session.apiUrl), workspaceId),
      client.assistants(workspaceId).list(),
      client.workspaces.get(workspaceId),
    ]);
    if (store.model.session.manager !== manager) return;
    if (subscription.status === "rejected" || assistants.status === "rejected") {
      const failure = subscription.status === "rejected" ? subscription.reason : (assistants as PromiseRejectedResult).reason;
      conversation.notice(`Cloud unavailable, using the local model: ${errorText(failure)}`);
      return;
    }
    let workspaceName = "";
    if (name.status === "fulfilled") workspaceName = typeof name.value?.name === "string" ? name.value.name : "";
    else conversation.notice(`Could not load the workspace name: ${errorText(name.reason)}`);
    store.dispatch({
      type: "session/account-read",
      manager,
      subscription: subscription.value,
      assistants: Array.isArray(assistants.value) ? assistants.value : [],
      workspaceName,
    });
  }

  return {
    refreshCloud,

    async attach(manager: SessionManager | null): Promise<void> {
      store.dispatch({ type: "session/attached", manager });
      await refreshCloud();
    },

    // The cloud account the dictation service uses, while signed in to a
    // workspace.
    cloudAccount(): CloudAccount | null {
      const { manager, subscription } = store.model.session;
      const workspaceId = manager?.session.workspaceId;
      if (!manager || !workspaceId) return null;
      return { client: manager.client(), workspaceId, cloudModels: subscription?.entitlements?.cloudModels === true };
    },
  };
}
