import { mount } from "../shared/mount";
import { WindowName } from "../shared/WindowName";

mount("assistant", <WindowName name="Tessi" />);
