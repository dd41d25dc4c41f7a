// A screen of the main window rendered as the page root renders it: under
// a main page controller, booted without a session, against the fake core
// the test set as `window.__TESSIK_SHELL__`, with no Ollama running.

import { act, render } from "@testing-library/react";
import type { ReactNode } from "react";
import { MainController, type ControllerOptions } from "../src/main/controller/mainController";
import { ConversationStore } from "../src/main/conversation/store";
import { ControllerContext } from "../src/main/ui/controllerContext";
import { MemoryStorage } from "./memoryStorage";

export async function showOnMainPage(
  screen: ReactNode | ((controller: MainController) => ReactNode),
  options: ControllerOptions = {},
): Promise<{ controller: MainController; root: HTMLElement }> {
  const storage = new MemoryStorage();
  const controller = new MainController({
    store: new ConversationStore(() => storage),
    listOllama: async () => ({ running: false, models: [] }),
    ...options,
  });
  await controller.init(null);
  let root: HTMLElement | null = null;
  await act(async () => {
    const page = typeof screen === "function" ? screen(controller) : screen;
    root = render(<ControllerContext.Provider value={controller}>{page}</ControllerContext.Provider>).container;
  });
  return { controller, root: root! };
}
