// The built-in interview questions, grouped by the periods and themes of a life, each written in
// Portuguese, English and Italian; and the helpers that merge a person's own questions (kept on the
// server under /api/account/questions) into them. Keys are stable: the server stores edits and
// hidden marks under them.

const INTERVIEW_THEMES = [
  {
    id: 'childhood',
    title: { pt: 'A infância e a casa da família', en: 'Childhood and the family home', it: "L'infanzia e la casa di famiglia" },
    questions: [
      { key: 'childhood-01', pt: 'Qual é a lembrança mais antiga que você tem?', en: 'What is the earliest thing you can remember?', it: 'Qual è il ricordo più lontano che hai?' },
      { key: 'childhood-02', pt: 'Como era a casa onde você cresceu? Conte dos cômodos, dos cheiros, dos barulhos.', en: 'Describe the house you grew up in: the rooms, the smells, the sounds.', it: 'Com’era la casa della tua infanzia? Racconta le stanze, gli odori, i rumori.' },
      { key: 'childhood-03', pt: 'Quem morava com você naquela casa?', en: 'Who lived with you in that house?', it: 'Chi viveva con te in quella casa?' },
      { key: 'childhood-04', pt: 'Como eram seus pais naquele tempo? O que faziam no dia a dia?', en: 'What were your parents like back then, and how did they spend their days?', it: 'Com’erano i tuoi genitori a quel tempo? Come passavano le giornate?' },
      { key: 'childhood-05', pt: 'Do que você mais gostava de brincar, e com quem?', en: 'What games did you love to play, and who did you play with?', it: 'A che cosa ti piaceva giocare, e con chi?' },
      { key: 'childhood-06', pt: 'Você tinha irmãos? Como era a convivência entre vocês?', en: 'Did you have brothers or sisters? How did you all get along?', it: 'Avevi fratelli o sorelle? Come andavate d’accordo?' },
      { key: 'childhood-07', pt: 'Que lembranças você guarda dos seus avós?', en: 'What do you remember about your grandparents?', it: 'Che ricordi hai dei tuoi nonni?' },
      { key: 'childhood-08', pt: 'Qual era o seu cantinho preferido, dentro ou fora de casa?', en: 'Where was your favorite spot, indoors or out?', it: 'Qual era il tuo angolo preferito, in casa o fuori?' },
      { key: 'childhood-09', pt: 'Você aprontou alguma arte que até hoje é contada na família?', en: 'Is there some mischief of yours the family still talks about?', it: 'Hai combinato qualche marachella che in famiglia si racconta ancora?' },
      { key: 'childhood-10', pt: 'Como eram os domingos e os dias de festa na sua casa?', en: 'What were Sundays and holidays like in your home?', it: 'Com’erano le domeniche e i giorni di festa a casa tua?' },
      { key: 'childhood-11', pt: 'Quais eram as regras da casa, e qual delas você mais desobedecia?', en: 'What were the house rules, and which one did you break most often?', it: 'Quali erano le regole di casa, e quale infrangevi più spesso?' },
      { key: 'childhood-12', pt: 'O que você queria ser quando crescesse?', en: 'What did you want to be when you grew up?', it: 'Cosa volevi fare da grande?' },
    ],
  },
  {
    id: 'school',
    title: { pt: 'A escola', en: 'School days', it: 'Gli anni della scuola' },
    questions: [
      { key: 'school-01', pt: 'Como era a sua primeira escola, e como você chegava até lá?', en: 'What was your first school like, and how did you get there each day?', it: 'Com’era la tua prima scuola, e come ci arrivavi?' },
      { key: 'school-02', pt: 'Você se lembra do primeiro dia de aula?', en: 'Do you remember your first day of school?', it: 'Ti ricordi il primo giorno di scuola?' },
      { key: 'school-03', pt: 'Que professor ou professora marcou você, e por quê?', en: 'Which teacher left a mark on you, and why?', it: 'C’è un maestro o un professore che ti è rimasto nel cuore? Perché?' },
      { key: 'school-04', pt: 'De que matérias você gostava, e de quais fugia?', en: 'Which subjects did you enjoy, and which did you dread?', it: 'Quali materie ti piacevano, e quali evitavi volentieri?' },
      { key: 'school-05', pt: 'Quem eram seus melhores amigos na escola?', en: 'Who were your best friends at school?', it: 'Chi erano i tuoi migliori amici a scuola?' },
      { key: 'school-06', pt: 'O que vocês faziam na hora do recreio?', en: 'What did you get up to at recess?', it: 'Cosa facevate durante la ricreazione?' },
      { key: 'school-07', pt: 'Você já se meteu em encrenca na escola? Conte o que aconteceu.', en: 'Did you ever get into trouble at school? What happened?', it: 'Hai mai combinato qualche guaio a scuola? Che cosa è successo?' },
      { key: 'school-08', pt: 'Como eram o uniforme, a pasta, os cadernos?', en: 'What did you wear to school, and what did you carry in your bag?', it: 'Com’erano il grembiule, la cartella, i quaderni?' },
      { key: 'school-09', pt: 'Até quando você estudou, e o que decidiu esse caminho?', en: 'How long did you stay in school, and what decided that?', it: 'Fino a quando hai studiato, e che cosa ha deciso quella strada?' },
      { key: 'school-10', pt: 'Qual foi a coisa mais importante que você aprendeu fora da sala de aula?', en: 'What was the most important thing you learned outside the classroom?', it: 'Qual è la cosa più importante che hai imparato fuori dall’aula?' },
      { key: 'school-11', pt: 'Há alguma conquista dos tempos de escola que enche você de orgulho?', en: 'Is there something from your school years you are proud of?', it: 'C’è un traguardo dei tempi della scuola che ti riempie d’orgoglio?' },
      { key: 'school-12', pt: 'Se pudesse voltar a um dia de escola, qual seria?', en: 'If you could relive one day of school, which would it be?', it: 'Se potessi rivivere un giorno di scuola, quale sceglieresti?' },
    ],
  },
  {
    id: 'youth',
    title: { pt: 'A juventude', en: 'Growing up', it: 'La giovinezza' },
    questions: [
      { key: 'youth-01', pt: 'Como você se divertia quando era jovem?', en: 'What did you do for fun when you were young?', it: 'Come ti divertivi da giovane?' },
      { key: 'youth-02', pt: 'Que músicas vocês ouviam e dançavam?', en: 'What music did you listen and dance to?', it: 'Che musica ascoltavate e ballavate?' },
      { key: 'youth-03', pt: 'Onde a turma se encontrava?', en: 'Where did you and your friends meet up?', it: 'Dove vi ritrovavate con gli amici?' },
      { key: 'youth-04', pt: 'Qual foi a maior aventura da sua juventude?', en: 'What was the greatest adventure of your youth?', it: 'Qual è stata l’avventura più grande della tua giovinezza?' },
      { key: 'youth-05', pt: 'Como era a moda daquele tempo? Você seguia?', en: 'What were people wearing then, and did you follow the fashion?', it: 'Com’era la moda di quegli anni? La seguivi?' },
      { key: 'youth-06', pt: 'Quando você percebeu que já era gente grande?', en: 'When did you first feel grown up?', it: 'Quando hai capito che l’infanzia era finita?' },
      { key: 'youth-07', pt: 'Sobre o que você e seus pais não se entendiam?', en: 'What did you and your parents disagree about?', it: 'Su che cosa non andavi d’accordo con i tuoi genitori?' },
      { key: 'youth-08', pt: 'Que sonhos você tinha aos vinte anos?', en: 'What dreams did you have at twenty?', it: 'Che sogni avevi a vent’anni?' },
      { key: 'youth-09', pt: 'Quem era o seu ídolo?', en: 'Who did you look up to?', it: 'Chi era il tuo idolo?' },
      { key: 'youth-10', pt: 'Qual foi o primeiro dinheiro que você ganhou, e o que fez com ele?', en: 'What was the first money you earned, and what did you spend it on?', it: 'Quali sono stati i primi soldi che hai guadagnato, e come li hai spesi?' },
      { key: 'youth-11', pt: 'Que acontecimento no mundo marcou a sua juventude?', en: 'What event in the wider world marked your young years?', it: 'Quale fatto del mondo ha segnato i tuoi anni giovani?' },
      { key: 'youth-12', pt: 'Se encontrasse a pessoa jovem que você foi, o que diria a ela?', en: 'If you met your younger self, what would you say?', it: 'Se potessi parlare con te da giovane, che cosa ti diresti?' },
    ],
  },
  {
    id: 'work',
    title: { pt: 'O trabalho', en: 'Work and career', it: 'Il lavoro' },
    questions: [
      { key: 'work-01', pt: 'Qual foi o seu primeiro emprego? Como você conseguiu?', en: 'What was your first job, and how did you get it?', it: 'Qual è stato il tuo primo lavoro? Come l’hai trovato?' },
      { key: 'work-02', pt: 'Como era um dia normal de trabalho?', en: 'Walk me through an ordinary working day.', it: 'Com’era una giornata di lavoro qualunque?' },
      { key: 'work-03', pt: 'Quem ensinou você a trabalhar?', en: 'Who taught you the ropes?', it: 'Chi ti ha insegnato il mestiere?' },
      { key: 'work-04', pt: 'De que trabalho você mais se orgulha?', en: 'Which piece of work are you proudest of?', it: 'Qual è il lavoro che ti ha dato più soddisfazione?' },
      { key: 'work-05', pt: 'Conte do melhor chefe que você teve, ou do pior.', en: 'Tell me about the best boss you ever had, or the worst.', it: 'Raccontami del capo migliore che hai avuto, o del peggiore.' },
      { key: 'work-06', pt: 'Quanto você ganhava, e o que dava para comprar com isso?', en: 'How much did you earn, and what could it buy?', it: 'Quanto guadagnavi, e che cosa ci potevi comprare?' },
      { key: 'work-07', pt: 'Você mudou de profissão alguma vez? O que levou a isso?', en: 'Did you ever change careers? What made you do it?', it: 'Hai mai cambiato mestiere? Che cosa ti ha spinto?' },
      { key: 'work-08', pt: 'Que colegas de trabalho viraram amigos para a vida toda?', en: 'Which colleagues became lifelong friends?', it: 'Quali colleghi sono diventati amici per la vita?' },
      { key: 'work-09', pt: 'Como o seu trabalho mudou com o passar dos anos?', en: 'How did your work change over the years?', it: 'Com’è cambiato il tuo lavoro nel corso degli anni?' },
      { key: 'work-10', pt: 'Teve um dia em que deu tudo errado no trabalho? Conte.', en: 'Was there a day at work when everything went wrong?', it: 'C’è stata una giornata di lavoro in cui è andato tutto storto? Racconta.' },
      { key: 'work-11', pt: 'Como foi se aposentar, ou como você imagina que vai ser?', en: 'What was it like to retire, or how do you picture it?', it: 'Com’è stato andare in pensione, o come te lo immagini?' },
      { key: 'work-12', pt: 'Que conselho você daria a quem está começando na sua profissão?', en: 'What advice would you give someone starting out in your line of work?', it: 'Che consiglio daresti a chi comincia oggi il tuo mestiere?' },
    ],
  },
  {
    id: 'love',
    title: { pt: 'O amor e a família', en: 'Love and family', it: 'L’amore e la famiglia' },
    questions: [
      { key: 'love-01', pt: 'Como você conheceu o grande amor da sua vida?', en: 'How did you meet the love of your life?', it: 'Come hai conosciuto il grande amore della tua vita?' },
      { key: 'love-02', pt: 'Como foi o primeiro encontro de vocês?', en: 'What was your first date like?', it: 'Com’è andato il vostro primo appuntamento?' },
      { key: 'love-03', pt: 'Como vocês decidiram passar a vida juntos?', en: 'How did the two of you decide to make a life together?', it: 'Come avete deciso di passare la vita insieme?' },
      { key: 'love-04', pt: 'O que você lembra do dia do casamento?', en: 'What do you remember about your wedding day?', it: 'Cosa ricordi del giorno del matrimonio?' },
      { key: 'love-05', pt: 'Onde vocês foram morar primeiro?', en: 'Where was your first home together?', it: 'Dove siete andati a vivere all’inizio?' },
      { key: 'love-06', pt: 'Como foi a chegada do primeiro filho?', en: 'What was it like when your first child arrived?', it: 'Com’è stato l’arrivo del primo figlio?' },
      { key: 'love-07', pt: 'Como vocês escolheram os nomes dos filhos?', en: 'How did you choose your children’s names?', it: 'Come avete scelto i nomi dei vostri figli?' },
      { key: 'love-08', pt: 'O que vocês gostavam de fazer juntos, em família?', en: 'What did you enjoy doing together as a family?', it: 'Cosa vi piaceva fare insieme, in famiglia?' },
      { key: 'love-09', pt: 'Qual foi a maior dificuldade de criar uma família?', en: 'What was the hardest part of raising a family?', it: 'Qual è stata la difficoltà più grande nel crescere una famiglia?' },
      { key: 'love-10', pt: 'O que você manteve da criação que recebeu, e o que fez diferente?', en: 'What did you keep from your own upbringing, and what did you do differently?', it: 'Cosa hai conservato dell’educazione ricevuta, e cosa hai voluto fare diversamente?' },
      { key: 'love-11', pt: 'Para você, qual é o segredo de um amor que dura?', en: 'What do you think makes love last?', it: 'Secondo te, qual è il segreto perché un amore duri?' },
      { key: 'love-12', pt: 'Que momento em família você gostaria de viver de novo?', en: 'Which family moment would you most like to live again?', it: 'Quale momento in famiglia vorresti rivivere?' },
    ],
  },
  {
    id: 'places',
    title: { pt: 'Lugares onde viveu e viagens', en: 'Places and journeys', it: 'Luoghi e viaggi' },
    questions: [
      { key: 'places-01', pt: 'De todas as casas onde você morou, qual foi o seu lar de verdade?', en: 'Of all the places you have lived, which one truly felt like home?', it: 'Di tutte le case in cui hai abitato, quale è stata davvero casa tua?' },
      { key: 'places-02', pt: 'Como era o bairro ou a cidade da sua infância?', en: 'Describe the town or neighborhood where you grew up.', it: 'Com’era il paese o il quartiere della tua infanzia?' },
      { key: 'places-03', pt: 'Você ou sua família já se mudaram de cidade ou de país? Como foi?', en: 'Did you or your family ever move to a new town or country? How did it go?', it: 'Tu o la tua famiglia vi siete mai trasferiti in un’altra città o in un altro paese? Com’è andata?' },
      { key: 'places-04', pt: 'Qual é a primeira viagem de que você se lembra?', en: 'What is the first trip you remember?', it: 'Qual è il primo viaggio che ricordi?' },
      { key: 'places-05', pt: 'Qual foi a viagem mais marcante da sua vida?', en: 'Which journey made the biggest impression on you?', it: 'Qual è il viaggio che ti è rimasto più impresso?' },
      { key: 'places-06', pt: 'Como se viajava antigamente: de trem, de ônibus, de navio?', en: 'How did people travel back then: by train, by bus, by ship?', it: 'Come si viaggiava una volta: in treno, in corriera, in nave?' },
      { key: 'places-07', pt: 'Que lugar você nunca esqueceu?', en: 'Is there a place you have never forgotten?', it: 'C’è un posto che non hai mai dimenticato?' },
      { key: 'places-08', pt: 'Aonde você gostaria de voltar mais uma vez?', en: 'Where would you love to go back to one more time?', it: 'Dove ti piacerebbe tornare ancora una volta?' },
      { key: 'places-09', pt: 'Que lugar da sua vida já não existe mais?', en: 'Is there a place from your life that no longer exists?', it: 'C’è un luogo della tua vita che oggi non esiste più?' },
      { key: 'places-10', pt: 'Você conheceu alguém especial numa viagem?', en: 'Did you meet someone special while traveling?', it: 'Hai conosciuto qualcuno di speciale durante un viaggio?' },
      { key: 'places-11', pt: 'O que nunca faltava na sua mala?', en: 'What did you always pack?', it: 'Cosa non mancava mai nella tua valigia?' },
      { key: 'places-12', pt: 'Que lugar você ainda sonha conhecer?', en: 'Where do you still dream of going?', it: 'Quale posto sogni ancora di vedere?' },
    ],
  },
  {
    id: 'traditions',
    title: { pt: 'As tradições', en: 'Traditions', it: 'Le tradizioni' },
    questions: [
      { key: 'traditions-01', pt: 'Como a sua família comemorava o Natal e as outras festas do ano?', en: 'How did your family celebrate the big holidays of the year?', it: 'Come festeggiava la tua famiglia il Natale e le altre feste dell’anno?' },
      { key: 'traditions-02', pt: 'Que festa da sua cidade você nunca perdia?', en: 'Which local festival or fair did you never miss?', it: 'Quale festa del paese non perdevi mai?' },
      { key: 'traditions-03', pt: 'Havia algum ditado ou superstição que todo mundo repetia em casa?', en: 'Was there a saying or superstition everyone repeated at home?', it: 'C’era un detto o una superstizione che in casa ripetevano tutti?' },
      { key: 'traditions-04', pt: 'Como eram os aniversários na sua infância?', en: 'How were birthdays celebrated when you were small?', it: 'Come si festeggiavano i compleanni nella tua infanzia?' },
      { key: 'traditions-05', pt: 'Que lugar a fé ou a religião tinham na sua família?', en: 'What place did faith or religion have in your family?', it: 'Che posto avevano la fede o la religione nella tua famiglia?' },
      { key: 'traditions-06', pt: 'Que músicas ou cantigas de ninar passaram de geração em geração?', en: 'Which songs or lullabies were handed down in your family?', it: 'Quali canzoni o ninne nanne si sono tramandate in famiglia?' },
      { key: 'traditions-07', pt: 'Que objeto de família tem uma história para contar?', en: 'Is there a family heirloom with a story behind it?', it: 'C’è un oggetto di famiglia che ha una storia da raccontare?' },
      { key: 'traditions-08', pt: 'De onde vieram os seus antepassados, e o que trouxeram de lá?', en: 'Where did your ancestors come from, and what did they bring with them?', it: 'Da dove venivano i tuoi antenati, e che cosa hanno portato con sé?' },
      { key: 'traditions-09', pt: 'Que palavras ou expressões só a sua família usava?', en: 'Were there words or expressions only your family used?', it: 'C’erano parole o modi di dire che usava solo la tua famiglia?' },
      { key: 'traditions-10', pt: 'Como eram os casamentos, os batizados e os velórios antigamente?', en: 'What were weddings, christenings and funerals like in those days?', it: 'Com’erano una volta i matrimoni, i battesimi e i funerali?' },
      { key: 'traditions-11', pt: 'Que tradição você manteve viva?', en: 'Which tradition have you kept alive?', it: 'Quale tradizione hai tenuto viva?' },
      { key: 'traditions-12', pt: 'Que tradição você gostaria que a família nunca deixasse de lado?', en: 'Which tradition do you hope the family will always keep?', it: 'Quale tradizione vorresti che la famiglia non abbandonasse mai?' },
    ],
  },
  {
    id: 'food',
    title: { pt: 'Comida e receitas', en: 'Food and recipes', it: 'Cucina e ricette' },
    questions: [
      { key: 'food-01', pt: 'Qual era o prato com mais cheiro de casa?', en: 'Which dish smelled most like home?', it: 'Qual era il piatto che sapeva più di casa?' },
      { key: 'food-02', pt: 'Quem cozinhava na sua família, e como essa pessoa era na cozinha?', en: 'Who did the cooking in your family, and what were they like in the kitchen?', it: 'Chi cucinava nella tua famiglia, e com’era ai fornelli?' },
      { key: 'food-03', pt: 'Conte, passo a passo, uma receita de família.', en: 'Talk me through a family recipe, step by step.', it: 'Racconta passo per passo una ricetta di famiglia.' },
      { key: 'food-04', pt: 'O que se comia num dia comum, e o que se comia em dia de festa?', en: 'What did you eat on an ordinary day, and what on a feast day?', it: 'Cosa si mangiava in un giorno qualunque, e cosa nei giorni di festa?' },
      { key: 'food-05', pt: 'Tinha horta, pomar ou criação de bichos em casa?', en: 'Did your family grow vegetables or keep animals?', it: 'In casa c’erano l’orto, il pollaio o altri animali?' },
      { key: 'food-06', pt: 'Qual foi o primeiro prato que você aprendeu a fazer?', en: 'What was the first dish you learned to make?', it: 'Qual è stato il primo piatto che hai imparato a cucinare?' },
      { key: 'food-07', pt: 'Que comida você detestava na infância? E hoje?', en: 'Which food did you hate as a child, and do you still?', it: 'Quale cibo proprio non sopportavi nell’infanzia? E oggi?' },
      { key: 'food-08', pt: 'Como eram as refeições à mesa: quem sentava onde, quem falava?', en: 'What were family meals like: who sat where, who did the talking?', it: 'Com’erano i pasti a tavola: chi sedeva dove, chi parlava?' },
      { key: 'food-09', pt: 'Que doce ou bolo não podia faltar nas datas especiais?', en: 'Which cake or sweet meant a special occasion?', it: 'Quale dolce non poteva mancare nelle occasioni speciali?' },
      { key: 'food-10', pt: 'Onde se compravam os alimentos: na feira, no armazém, com vendedores de porta em porta?', en: 'Where did the food come from: the market, the corner shop, door-to-door sellers?', it: 'Dove si faceva la spesa: al mercato, in bottega, dagli ambulanti?' },
      { key: 'food-11', pt: 'Que sabor da infância você nunca mais encontrou?', en: 'Is there a taste from childhood you have never found again?', it: 'C’è un sapore dell’infanzia che non hai più ritrovato?' },
      { key: 'food-12', pt: 'Que receita você quer que a família nunca esqueça?', en: 'Which recipe do you want the family never to forget?', it: 'Quale ricetta vorresti che la famiglia non dimenticasse mai?' },
    ],
  },
  {
    id: 'hardtimes',
    title: { pt: 'Os tempos difíceis', en: 'Hard times', it: 'I momenti difficili' },
    questions: [
      { key: 'hardtimes-01', pt: 'Qual foi o período mais difícil da sua vida?', en: 'What was the hardest period of your life?', it: 'Qual è stato il periodo più difficile della tua vita?' },
      { key: 'hardtimes-02', pt: 'Quem ajudou você a atravessar essa fase?', en: 'Who helped you get through it?', it: 'Chi ti ha aiutato ad attraversarlo?' },
      { key: 'hardtimes-03', pt: 'Houve um tempo em que faltou dinheiro ou comida? Como a família se virou?', en: 'Was there a time when money or food ran short? How did the family manage?', it: 'C’è stato un tempo in cui mancavano i soldi o il cibo? Come ve la siete cavata?' },
      { key: 'hardtimes-04', pt: 'Como as grandes crises do seu tempo, guerras, doenças, mudanças de governo, tocaram a sua vida?', en: 'How did the big upheavals of your time, wars, epidemics, political change, touch your life?', it: 'Come hai vissuto i grandi sconvolgimenti del tuo tempo: guerre, epidemie, cambi di governo?' },
      { key: 'hardtimes-05', pt: 'Que perda mudou a sua vida para sempre?', en: 'Is there a loss that changed your life for ever?', it: 'C’è una perdita che ha cambiato per sempre la tua vita?' },
      { key: 'hardtimes-06', pt: 'Qual foi a decisão mais difícil que você já tomou?', en: 'What was the hardest decision you ever had to make?', it: 'Qual è stata la decisione più difficile che hai dovuto prendere?' },
      { key: 'hardtimes-07', pt: 'Quando você sentiu medo de verdade?', en: 'When were you truly afraid?', it: 'Quando hai avuto davvero paura?' },
      { key: 'hardtimes-08', pt: 'O que dava força a você nos dias ruins?', en: 'What kept you going on the bad days?', it: 'Che cosa ti dava forza nei giorni brutti?' },
      { key: 'hardtimes-09', pt: 'Houve um erro seu que ensinou muito?', en: 'Is there a mistake of yours that taught you a great deal?', it: 'C’è un tuo errore che ti ha insegnato molto?' },
      { key: 'hardtimes-10', pt: 'Conte de uma vez em que você precisou recomeçar do zero.', en: 'Tell me about a time you had to start over.', it: 'Racconta di una volta in cui hai dovuto ricominciare da capo.' },
      { key: 'hardtimes-11', pt: 'Você conseguiu perdoar alguém que magoou você?', en: 'Have you forgiven someone who hurt you?', it: 'Hai perdonato qualcuno che ti aveva fatto del male?' },
      { key: 'hardtimes-12', pt: 'O que os tempos difíceis ensinaram a você?', en: 'What did the hard times teach you?', it: 'Che cosa ti hanno insegnato i momenti difficili?' },
    ],
  },
  {
    id: 'grandchildren',
    title: { pt: 'Para os netos', en: 'For my grandchildren', it: 'Ai miei nipoti' },
    questions: [
      { key: 'grandchildren-01', pt: 'O que você quer que seus netos saibam sobre você?', en: 'What do you want your grandchildren to know about you?', it: 'Cosa vorresti che i tuoi nipoti sapessero di te?' },
      { key: 'grandchildren-02', pt: 'Qual foi a lição mais importante que a vida ensinou a você?', en: 'What is the most important lesson life has taught you?', it: 'Qual è la lezione più importante che la vita ti ha insegnato?' },
      { key: 'grandchildren-03', pt: 'Olhando para trás, do que você mais se orgulha?', en: 'Looking back, what are you proudest of?', it: 'Guardando indietro, che cosa ti dà più orgoglio?' },
      { key: 'grandchildren-04', pt: 'O que mudou no mundo desde a sua infância que os netos nem imaginam?', en: 'What has changed since you were young that your grandchildren can hardly imagine?', it: 'Cosa è cambiato da quando eri giovane che i tuoi nipoti nemmeno immaginano?' },
      { key: 'grandchildren-05', pt: 'Que conselho você dá a eles sobre o amor?', en: 'What advice would you give them about love?', it: 'Che consiglio daresti loro sull’amore?' },
      { key: 'grandchildren-06', pt: 'E sobre dinheiro e trabalho, o que você aconselha?', en: 'What would you tell them about money and work?', it: 'E sul denaro e sul lavoro, che cosa consiglieresti?' },
      { key: 'grandchildren-07', pt: 'O que você faria diferente, se pudesse?', en: 'What would you do differently if you could?', it: 'Cosa faresti diversamente, se potessi?' },
      { key: 'grandchildren-08', pt: 'Que pessoa da família eles deveriam conhecer melhor, e por quê?', en: 'Which person in the family should they know more about, and why?', it: 'Quale persona della famiglia dovrebbero conoscere meglio, e perché?' },
      { key: 'grandchildren-09', pt: 'Qual foi o dia mais feliz da sua vida?', en: 'What was the happiest day of your life?', it: 'Qual è stato il giorno più felice della tua vita?' },
      { key: 'grandchildren-10', pt: 'Que valores você espera que a família leve adiante?', en: 'Which values do you hope the family carries forward?', it: 'Quali valori speri che la famiglia porti avanti?' },
      { key: 'grandchildren-11', pt: 'O que você deseja para o futuro deles?', en: 'What do you wish for their future?', it: 'Cosa auguri al loro futuro?' },
      { key: 'grandchildren-12', pt: 'Se pudesse deixar uma única frase para eles, qual seria?', en: 'If you could leave them a single sentence, what would it be?', it: 'Se potessi lasciare loro una sola frase, quale sarebbe?' },
    ],
  },
];

// Ready-made interviews: the plan "life" walks through a whole life; every theme is a plan of its
// own first questions.
const INTERVIEW_LIFE_PLAN = ['childhood-01', 'childhood-02', 'school-03', 'youth-08', 'work-01', 'love-01', 'grandchildren-02'];
const INTERVIEW_THEME_PLAN_LENGTH = 5;
const INTERVIEW_OWN_KEY_PREFIX = 'own-';

function interviewLang(lang) {
  return lang === 'en' || lang === 'it' ? lang : 'pt';
}

function interviewThemeTitle(themeId, lang) {
  const theme = INTERVIEW_THEMES.find((th) => th.id === themeId);
  return theme ? theme.title[interviewLang(lang)] : '';
}

// The account's entries (from the server) by key; anything malformed is left out.
function interviewEntriesByKey(entries) {
  const byKey = new Map();
  for (const entry of Array.isArray(entries) ? entries : []) {
    if (entry && typeof entry.key === 'string') byKey.set(entry.key, entry);
  }
  return byKey;
}

// The themes with their questions in `lang`, the account's edits and own questions merged in:
// [{ id, title, questions: [{ key, text, own, edited, hidden }] }]. Hidden ones stay, marked.
function interviewCatalog(lang, entries) {
  const code = interviewLang(lang);
  const byKey = interviewEntriesByKey(entries);
  return INTERVIEW_THEMES.map((theme) => {
    const questions = theme.questions.map((q) => {
      const entry = byKey.get(q.key);
      const edited = Boolean(entry && typeof entry.text === 'string' && entry.text.trim());
      return { key: q.key, text: edited ? entry.text : q[code], builtIn: q[code], own: false, edited, hidden: Boolean(entry && entry.hidden) };
    });
    for (const entry of byKey.values()) {
      if (entry.key.startsWith(INTERVIEW_OWN_KEY_PREFIX) && entry.theme === theme.id && typeof entry.text === 'string') {
        questions.push({ key: entry.key, text: entry.text, builtIn: '', own: true, edited: false, hidden: Boolean(entry.hidden) });
      }
    }
    return { id: theme.id, title: theme.title[code], questions };
  });
}

// The questions to offer in the editor: the catalogue without hidden questions.
function interviewVisibleCatalog(lang, entries) {
  return interviewCatalog(lang, entries).map((theme) => ({ ...theme, questions: theme.questions.filter((q) => !q.hidden) }));
}

// The question texts of plan `planId` ("life" or a theme id), at most `max`, hidden ones skipped.
function interviewPlan(planId, lang, entries, max) {
  const catalog = interviewVisibleCatalog(lang, entries);
  let questions;
  if (planId === 'life') {
    const all = new Map(catalog.flatMap((theme) => theme.questions.map((q) => [q.key, q])));
    questions = INTERVIEW_LIFE_PLAN.map((key) => all.get(key)).filter(Boolean);
  } else {
    const theme = catalog.find((th) => th.id === planId);
    questions = theme ? theme.questions.slice(0, INTERVIEW_THEME_PLAN_LENGTH) : [];
  }
  return questions.slice(0, Math.max(0, max)).map((q) => q.text);
}

// The account's own questions and edits; an empty list when they cannot be read.
async function loadInterviewEntries() {
  try {
    const answer = await apiGet('/api/account/questions');
    return answer && Array.isArray(answer.questions) ? answer.questions : [];
  } catch {
    return [];
  }
}
