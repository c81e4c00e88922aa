// Lets a view import the bridge by its folder's index as well.
export { callCommand, subscribe, schemeUrl } from './event.js';
