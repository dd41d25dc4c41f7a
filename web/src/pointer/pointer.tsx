import { mount } from "../shared/mount";
import { PointerOverlay } from "./PointerOverlay";

mount("pointer", <PointerOverlay />);
