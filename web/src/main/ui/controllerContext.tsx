import { createContext, useContext, useSyncExternalStore } from "react";
import type { ControllerState, MainController } from "../controller/mainController";

export const ControllerContext = createContext<MainController | null>(null);

export function useController(): MainController {
  const controller = useContext(ControllerContext);
  if (!controller) throw new Error("ControllerContext is missing");
  return controller;
}

// The controller's snapshot; the screen re-renders on every change.
export function useControllerState(): ControllerState {
  const controller = useController();
  return useSyncExternalStore(
    (listener) => controller.subscribe(listener),
    () => controller.snapshot(),
  );
}
