import { mount } from "../shared/mount";
import { WindowName } from "../shared/WindowName";

mount("pointer", <WindowName name="Tessik pointer" />);
