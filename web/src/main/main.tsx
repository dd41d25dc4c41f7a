import { mount } from "../shared/mount";
import { WindowName } from "../shared/WindowName";
import { StatusPanel } from "./StatusPanel";

mount(
  "root",
  <main>
    <WindowName name="Tessik" />
    <StatusPanel />
  </main>,
);
