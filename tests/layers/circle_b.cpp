// circle_b.cpp - the other half of the circle.
int circle_a();
int circle_b() {
  return circle_a() - 1;
}
