import { mount } from "../shared/mount";
import { WindowName } from "../shared/WindowName";

mount("hud", <WindowName name="Tessik dictation" />);
