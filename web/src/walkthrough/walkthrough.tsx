import { mount } from "../shared/mount";
import { WindowName } from "../shared/WindowName";

mount("walkthrough", <WindowName name="Tessik walkthrough" />);
