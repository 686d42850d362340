export function App() {
  return <h1>Halvex Zuvova</h1>;
}
