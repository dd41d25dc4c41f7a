import { mount } from "../shared/mount";
import { HudStrip } from "./HudStrip";

mount("hud", <HudStrip />);
