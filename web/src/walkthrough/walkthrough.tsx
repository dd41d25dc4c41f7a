import { mount } from "../shared/mount";
import { WalkthroughStrip } from "./WalkthroughStrip";

mount("walkthrough", <WalkthroughStrip />);
