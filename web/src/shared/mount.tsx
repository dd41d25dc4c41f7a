import { StrictMode, type ReactNode } from "react";
import { createRoot } from "react-dom/client";
import "./styles.css";

// Renders a page's root view into its root element.
export function mount(rootId: string, view: ReactNode) {
  const element = document.getElementById(rootId);
  if (!element) throw new Error(`Missing #${rootId} element`);
  createRoot(element).render(<StrictMode>{view}</StrictMode>);
}
