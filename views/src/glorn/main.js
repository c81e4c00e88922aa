import { callCommand } from '../bridge/event.js';
import './glorn.css';
callCommand('view_ready');
