export const app = 2;
