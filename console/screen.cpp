// screen model: to be built
