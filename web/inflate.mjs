// The inflater the pack reader needs, alone, so that it is loaded when the first pack is read:
// made at once, its tables would cost the page's first load several milliseconds.
export { Inflate, inflateSync } from 'fflate';
