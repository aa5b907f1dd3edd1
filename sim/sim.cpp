// simulated board: to be built
